/*
 * Turns the plain arguments of the host table into the scheduler's own types and forwards them.
 * The entries without an id parameter call their id-taking counterparts with null, so each
 * conversion is written once. No state is kept here, and the scheduler's return value passes
 * straight back.
 */
#include "runtime/host_scheduling.h"

#include "runtime/scheduler.h"

namespace vopa {

long long host_schedule_task(long long time, int kind, int on_pool, vopa_api_run_fn run,
                             vopa_api_del_fn del, void* data) {
  return host_schedule_task2(nullptr, time, kind, on_pool, run, del, data);
}

long long host_schedule_task2(long long* id, long long time, int kind, int on_pool,
                              vopa_api_run_fn run, vopa_api_del_fn del, void* data) {
  // The cast does not check kind, so it must already be a schedule_task_time value. Any non-zero
  // on_pool means true: 2 acts like 1.
  return schedule_task(id, time, static_cast<schedule_task_time>(kind), on_pool != 0,
                       runnable{run, del, data});
}

long long host_schedule_task_executor(long long time, int kind, vopa_api_execute_fn execute,
                                      void* ctx, vopa_api_run_fn run, vopa_api_del_fn del,
                                      void* data) {
  return host_schedule_task_executor2(nullptr, time, kind, execute, ctx, run, del, data);
}

long long host_schedule_task_executor2(long long* id, long long time, int kind,
                                       vopa_api_execute_fn execute, void* ctx,
                                       vopa_api_run_fn run, vopa_api_del_fn del, void* data) {
  return schedule_task_executor(id, time, static_cast<schedule_task_time>(kind),
                                executor{execute, ctx}, runnable{run, del, data});
}

}  // namespace vopa
