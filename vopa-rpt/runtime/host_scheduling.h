#pragma once

#include "runtime/vopa_api.h"

// The scheduling entries of the host function table (base/vopa_api.h): thin
// adapters from the table's plain signatures to base/scheduler.h, so that a
// plug-in's copy bound to this host schedules on this module's scheduler.
// Their signatures are those of the entries, so the table may point at them
// directly; the cancel entry is vopa::cancel_task itself.
namespace vopa {

// Entry 6: schedule_task with the pool flag as a bool; returns the id.
long long host_schedule_task(long long time, int kind, int on_pool, vopa_api_run_fn run,
                             vopa_api_del_fn del, void* data);
// Entry 21: as entry 6, also writing the id through `id` before the task can
// first run.
long long host_schedule_task2(long long* id, long long time, int kind, int on_pool,
                              vopa_api_run_fn run, vopa_api_del_fn del, void* data);
// Entry 20: schedule_task_executor on the executor {execute, ctx}.
long long host_schedule_task_executor(long long time, int kind, vopa_api_execute_fn execute,
                                      void* ctx, vopa_api_run_fn run, vopa_api_del_fn del,
                                      void* data);
// Entry 22: as entry 20, also writing the id through `id`.
long long host_schedule_task_executor2(long long* id, long long time, int kind,
                                       vopa_api_execute_fn execute, void* ctx,
                                       vopa_api_run_fn run, vopa_api_del_fn del, void* data);

}  // namespace vopa
