#pragma once

#include <vector>

#include "runtime/executor.h"
#include "runtime/rec_mutex.h"
#include "runtime/refc.h"

namespace vopa {

// Serialises work on top of another executor: runnables posted here run one
// at a time, in posting order, on whatever thread the target provides. At
// most one drain runnable is with the target at any time; it runs everything
// queued, batch after batch, until the queue is empty.
//
// A handle: copies share one queue. The executor value it converts to points
// at this handle object, so that object must outlive the posts through it.
class queued_executor {
 public:
  // Throws the function exception "queued_executor" for an empty target.
  explicit queued_executor(executor target);

  void execute(const runnable& r) const;

  executor as_executor() const;
  operator executor() const { return as_executor(); }

 private:
  struct shared {
    rec_mutex lock;
    executor target{};
    std::vector<runnable> queue;
    bool running = false;  // a drain is with the target
    // Only a drain the target dropped unrun leaves work here; run it.
    ~shared();
  };
  using handle = refc<shared>;

  static void post(void* ctx, vopa_api_run_fn run, vopa_api_del_fn del, void* data);
  static void drain(void* held);
  static void drop_drain(void* held);

  handle m_data;
};

}  // namespace vopa
