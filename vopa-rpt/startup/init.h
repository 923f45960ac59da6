#pragma once

#include "runtime/host_scheduling.h"
#include "runtime/vopa_api.h"
#include "net/host_sockets.h"

namespace vopa {

// Which module this copy of the runtime starts: each runs its own subset of
// the module initialisers.
enum class module_profile {
  host,              // the main program; fills its object as the host table
  desktop_plugin,    // the desktop plug-in library and its encoder process
  courier_plugin,    // the file-transfer plug-in library; needs a host table
  helper,            // the privileged helper
};

// Starts the runtime of one module; constructed exactly once per module.
//
// Without a table the module runs on its own services. With a host's table
// it binds the big lock, the log sink, the clocks, the scheduler, socket
// creation, random numbers and the crash hooks to the host's. In the host,
// the object itself is the table handed to plug-ins, so the host keeps it for
// the whole life of the process.
//
// Throws vopa::exception "vopa-rpt already initialized" on a second start in
// one module, "vopa-rpt api missing" for a file-transfer plug-in without a
// table of version 10 or later, and whatever a module initialiser throws.
class init : public vopa_api_t {
 public:
  explicit init(vopa_api_t* host_table, module_profile profile = module_profile::host);
  init(const init&) = delete;
  init& operator=(const init&) = delete;

  // Host-table adapters from the table's plain signatures to the runtime.
  static void log_line_(const char* line);
  static void log_line2_(const char* line, unsigned long length);
  static constexpr auto schedule_task_ = &host_schedule_task;
  static constexpr auto schedule_task2_ = &host_schedule_task2;
  static constexpr auto schedule_task_executor_ = &host_schedule_task_executor;
  static constexpr auto schedule_task_executor2_ = &host_schedule_task_executor2;
  static constexpr auto make_socket_ = &host_make_socket;
  static constexpr auto make_forbidden_socket_ = &host_make_forbidden_socket;
  static constexpr auto remove_forbidden_socket_ = &host_remove_forbidden_socket;
  static constexpr auto make_socket2_ = &host_make_socket2;
  static constexpr auto make_forbidden_socket2_ = &host_make_forbidden_socket2;
  static constexpr auto make_socket3_ = &host_make_socket3;
  static int deprecated_find_iso639(const char*, void (*)(void*, const char*), void*, void*,
                                    void*, void*, void*, void*, int*);

 private:
  void fill_host_table();
};

static_assert(sizeof(init) == sizeof(vopa_api_t));

}  // namespace vopa
