/*
 * Posts work as plain words and supplies an executor that finishes it before the post returns.
 */
#include "runtime/executor.h"

#include "base/exception.h"

namespace vopa {

void executor::execute(const runnable& r) const {
  if (!post) throw exception::function("execute");
  post(ctx, r.run, r.del, r.data);
}

namespace {

// Needs no context, so immediate() passes null.
void post_immediate(void*, vopa_api_run_fn run, vopa_api_del_fn del, void* data) {
  execute_runnable(runnable{run, del, data});
}

}  // namespace

executor executor::immediate() { return executor{&post_immediate, nullptr}; }

}  // namespace vopa
