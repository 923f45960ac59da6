#pragma once

#include <atomic>

#include "runtime/vopa_api.h"

// The services a plug-in's copy of the runtime takes from its host. Each is
// null in the host and in a copy that runs on its own; a service checks its
// hook first and, when set, forwards to the host instead of using its own
// state. Binding to a host table fills them (see base/init.h).
namespace vopa {

// The relative clock is also the tests' clock seam: a test swaps it while
// threads of earlier work may still read it, so it is atomic.
extern std::atomic<long long (*)()> x_relative_time;
// What a pause on the relative clock (relative_pause) does while a test
// holds that clock; null: it sleeps on the system's clock. Never bound to a
// host: a plug-in's pauses always take real time.
extern std::atomic<void (*)(long long)> x_relative_pause;
extern long long (*x_absolute_time)();
extern long long (*x_absolute_system_time)();
extern long long (*x_schedule_task)(long long, int, int, vopa_api_run_fn, vopa_api_del_fn, void*);
extern long long (*x_schedule_task2)(long long*, long long, int, int, vopa_api_run_fn,
                                     vopa_api_del_fn, void*);
extern long long (*x_schedule_task_executor)(long long, int, vopa_api_execute_fn, void*,
                                             vopa_api_run_fn, vopa_api_del_fn, void*);
extern long long (*x_schedule_task_executor2)(long long*, long long, int, vopa_api_execute_fn,
                                              void*, vopa_api_run_fn, vopa_api_del_fn, void*);
extern void (*x_cancel_task)(long long);
extern int (*x_make_socket)(int, int, int);
extern int (*x_make_forbidden_socket)(int, int, int);
extern void (*x_remove_forbidden_socket)(int);
extern int (*x_make_socket2)(int, int, int, vopa_api_socket_create_fn);
extern int (*x_make_forbidden_socket2)(int, int, int, vopa_api_socket_create_fn);
extern int (*x_make_socket3)(int, int, int, vopa_api_socket_create_fn, vopa_api_socket_close_fn);
extern void (*x_drop_dead)();
extern int (*x_rand)();
extern void (*x_enable_debug_dump)();
extern void (*x_vopa_lock_forbidden)(unsigned long long);

// Time-zone converters: forwarded and stored, called by nothing.
extern void* x_tztime_2_time_t;
extern void* x_time_t_2_tztime;

// The final crash call. The host keeps it in its own slot; a bound copy
// points x_final_crash_function at the host's slot, so whichever module sets
// or runs the final crash call uses the one slot of the process.
extern void (*x_final_crash_function_call)();
extern void (**x_final_crash_function)();

// Counter of failed thread starts: the module's own, or the host's.
extern int* thread_startup_error;

}  // namespace vopa
