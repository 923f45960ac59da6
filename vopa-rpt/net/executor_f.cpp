#include "net/executor_f.h"

namespace vopa {
namespace {

// A job that could not be handed over is deleted unrun, so its data is not
// lost (a scheduled task takes that as a cancel).
void drop_job(vopa_api_del_fn del, void* data) {
  try {
    if (del) del(data);
  } catch (...) {
    drop_job(del, data);
  }
}

}  // namespace

void executor_f<i_socket_event_listener>::execute(void* listener, vopa_api_run_fn run,
                                                  vopa_api_del_fn del, void* data) {
  try {
    static_cast<i_socket_event_listener*>(listener)->execute(runnable{run, del, data});
  } catch (...) {
    drop_job(del, data);
  }
}

void executor_f<thread_pool>::execute(void* pool, vopa_api_run_fn run, vopa_api_del_fn del,
                                      void* data) {
  try {
    static_cast<thread_pool*>(pool)->execute(runnable{run, del, data});
  } catch (...) {
    drop_job(del, data);
  }
}

}  // namespace vopa
