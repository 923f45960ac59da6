/*
 * Defines the module's table of replaceable functions, which starts out null. A caller tests its
 * pointer and falls back to its own code: vopa::rand() returns x_rand() when that is set and
 * otherwise draws from the local generator. The initialisers are constants, so constructors of
 * static objects elsewhere already see valid values.
 */
#include "runtime/runtime_hooks.h"

namespace vopa {

// Atomic, so these two may be stored while other threads read them; the plain pointers below need
// outside ordering for that.
std::atomic<long long (*)()> x_relative_time{nullptr};
std::atomic<void (*)(long long)> x_relative_pause{nullptr};
long long (*x_absolute_time)() = nullptr;
long long (*x_absolute_system_time)() = nullptr;
long long (*x_schedule_task)(long long, int, int, vopa_api_run_fn, vopa_api_del_fn, void*) = nullptr;
long long (*x_schedule_task2)(long long*, long long, int, int, vopa_api_run_fn, vopa_api_del_fn,
                              void*) = nullptr;
long long (*x_schedule_task_executor)(long long, int, vopa_api_execute_fn, void*, vopa_api_run_fn,
                                      vopa_api_del_fn, void*) = nullptr;
long long (*x_schedule_task_executor2)(long long*, long long, int, vopa_api_execute_fn, void*,
                                       vopa_api_run_fn, vopa_api_del_fn, void*) = nullptr;
void (*x_cancel_task)(long long) = nullptr;
int (*x_make_socket)(int, int, int) = nullptr;
int (*x_make_forbidden_socket)(int, int, int) = nullptr;
void (*x_remove_forbidden_socket)(int) = nullptr;
int (*x_make_socket2)(int, int, int, vopa_api_socket_create_fn) = nullptr;
int (*x_make_forbidden_socket2)(int, int, int, vopa_api_socket_create_fn) = nullptr;
int (*x_make_socket3)(int, int, int, vopa_api_socket_create_fn, vopa_api_socket_close_fn) = nullptr;
void (*x_drop_dead)() = nullptr;
int (*x_rand)() = nullptr;
void (*x_enable_debug_dump)() = nullptr;
void (*x_vopa_lock_forbidden)(unsigned long long) = nullptr;

// Untyped: a user must cast to the exact function type before calling.
void* x_tztime_2_time_t = nullptr;
void* x_time_t_2_tztime = nullptr;

void (*x_final_crash_function_call)() = nullptr;
// Points to a function pointer, so there are two levels to check before a call.
void (**x_final_crash_function)() = nullptr;

namespace {
int own_thread_startup_errors = 0;
}
// Unlike the hooks, never null at start: it refers to this module's own counter until redirected.
int* thread_startup_error = &own_thread_startup_errors;

}  // namespace vopa
