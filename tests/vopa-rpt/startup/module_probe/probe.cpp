/*
 * Lets a test look into and drive a separate copy of the runtime through a plain C interface.
 * vopa_probe_start fills the caller's report with functions of this copy, starts the copy's
 * runtime with the given table, and then records what each hook is bound to. The functions in the
 * report act on this copy's own log, buffers and started state, so they are for use after that
 * call. Standard exceptions become a text and a return code instead of crossing the interface.
 */
#include <cstdio>
#include <cstring>

#include "runtime/big_lock.h"
#include "log/errlog.h"
#include "base/exception.h"
#include "startup/init.h"
#include "netbuf/netbuf.h"
#include "runtime/runtime_hooks.h"
#include "probe_api.h"

namespace {

template <class T>
void* as_word(T value) {
  return reinterpret_cast<void*>(value);
}

// The index is the entry's place in the host table. Slots not set here, such as 3 and 15, stay
// null from the memset in vopa_probe_start; entry 3, the buffer table, is reported as netbuf_table
// instead.
void report_bindings(probe_report& r) {
  r.bound[0] = as_word(vopa::vopa_lock);
  r.bound[1] = as_word(vopa::vopa_unlock);
  r.bound[4] = as_word(vopa::x_relative_time.load());
  r.bound[5] = as_word(vopa::x_absolute_time);
  r.bound[6] = as_word(vopa::x_schedule_task);
  r.bound[7] = as_word(vopa::x_cancel_task);
  r.bound[8] = as_word(vopa::x_make_socket);
  r.bound[9] = as_word(vopa::x_make_forbidden_socket);
  r.bound[10] = as_word(vopa::x_remove_forbidden_socket);
  r.bound[11] = as_word(vopa::x_drop_dead);
  r.bound[12] = as_word(vopa::x_rand);
  r.bound[13] = vopa::thread_startup_error;
  r.bound[14] = as_word(vopa::x_enable_debug_dump);
  r.bound[16] = as_word(vopa::x_make_socket2);
  r.bound[17] = as_word(vopa::x_make_forbidden_socket2);
  r.bound[18] = as_word(vopa::x_make_socket3);
  r.bound[19] = as_word(vopa::x_final_crash_function);
  r.bound[20] = as_word(vopa::x_schedule_task_executor);
  r.bound[21] = as_word(vopa::x_schedule_task2);
  r.bound[22] = as_word(vopa::x_schedule_task_executor2);
  r.bound[23] = vopa::x_tztime_2_time_t;
  r.bound[24] = vopa::x_time_t_2_tztime;
  r.bound[25] = as_word(vopa::x_vopa_lock_forbidden);
  r.bound[26] = as_word(vopa::x_absolute_system_time);
}

void probe_log(const char* area, const char* text) { vopa::errlog(area).log(0, text); }

void probe_flush() { vopa::errlog::wait_for_flush(); }

void* probe_make_buffer(const char* text) {
  vopa::netbuf b;
  b.append(text);
  // Detaching hands the buffer to the caller, who must wrap the handle in a netbuf again to
  // release it.
  return b.detach_ptr();
}

int probe_start_again(char* error, int size) {
  try {
    vopa::init again(nullptr, vopa::module_profile::desktop_plugin);
  } catch (const std::exception& e) {
    std::snprintf(error, static_cast<std::size_t>(size), "%s", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int vopa_probe_start(
    vopa_api_t* table, int profile, void (*own_sink)(const char*, unsigned long),
    probe_report* report) {
  std::memset(report, 0, sizeof *report);
  report->log = probe_log;
  report->flush = probe_flush;
  report->make_buffer = probe_make_buffer;
  report->start_again = probe_start_again;
  // The sink goes in before the start, because a refused table is logged while init is still
  // running.
  if (own_sink) vopa::errlog::set_logline_callback_all(own_sink);
  int result = 0;
  // A constructor that throws leaves the static unbuilt, so a later call would try again; once it
  // is built, further calls ignore their table and profile.
  try {
    // Held for the life of the library, which is never unloaded.
    static vopa::init runtime(table, static_cast<vopa::module_profile>(profile));
  } catch (const std::exception& e) {
    std::snprintf(report->error, sizeof report->error, "%s", e.what());
    result = 1;
  }
  // Bindings are reported after a failed start too, so a test can see that a refused table was not
  // bound.
  report_bindings(*report);
  report->netbuf_table = vopa::netbuf::installed_impl();
  return result;
}
