#pragma once

#include "runtime/thread_pool.h"
#include "net/socket_event_listener.h"

namespace vopa {

template <>
struct executor_f<thread_pool> {
  // Posts to the thread_pool that ctx points at, as the listener's does.
  static void execute(void* pool, vopa_api_run_fn run, vopa_api_del_fn del, void* data);
  // The pool as an executor; the pool handle must outlive every post.
  static vopa::executor of(thread_pool* pool) { return vopa::executor{&execute, pool}; }
};

}  // namespace vopa
