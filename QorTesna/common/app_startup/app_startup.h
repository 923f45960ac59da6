#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/tr_callback.h"
#include "files/lock_instance.h"
#include "log/errlog.h"
#include "notification/notification.h"
#include "runtime/refc_obj.h"

namespace qor_tesna {

// What a program's front end brings to the start-up.
struct app_front_end {
  // The translator of the session texts; null keeps the built-in default.
  vopa::tr_callback* translator = nullptr;
  // Registers the built-in chat plug-in with the host's init object, which
  // it reaches through plugin_abi::g_init_ifc; the plug-in host's start-up
  // calls it last. Null registers no chat.
  void (*register_chat)() = nullptr;
};

// What the start-up leaves for the program's sessions. The program holds it
// until it ends: letting it go releases the instance folder and waits until
// the log is written out.
struct started_app {
  // Waits for the log writer when the program lets the start-up go; the
  // last member to go.
  std::unique_ptr<vopa::errlog::wait_for_flush_task> log_flush;
  // This run's working folder (null when the user has no private folder).
  std::unique_ptr<vopa::lock_instance> instance;
  // Every argument of every source ("app_args").
  std::vector<std::string> arguments;
  // The status notification writer, shared by all sessions; the program
  // lets it go (writing its end) before its last output.
  vopa::refc_obj<notification_i> notification;
};

// Brings a program up, once per process, in this order: the base runtime
// with no host table (it lives until the process ends); the log file
// "trace.out" in the user's private folder with its header and this run's
// instance folder there; the session layer with the front end's translator;
// the start-up configuration (the view "config" and its loader,
// "configuration.ini", the branch file, the resource argument files, the
// program's arguments without the program path, the session options, the
// stored grids, the notification writer); the plug-ins each session waits
// for; then the plug-in host over the runtime's table, with the "connect"
// component's settings and the front end's chat. Throws what a step throws
// (a second start throws vopa::exception "startup").
started_app start_app(const std::vector<std::string>& program_arguments, const app_front_end& front_end);

}  // namespace qor_tesna
