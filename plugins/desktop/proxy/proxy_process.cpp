#include "proxy/proxy_process.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/exception.h"
#include "base/fmt.h"
#include "core/log_switches.h"
#include "crash/crash_call.h"
#include "crash/crash_handler.h"
#include "proxy/desktop_app.h"
#include "proxy/encoder_proxy_server.h"
#include "files/paths.h"
#include "files/standard_folders.h"
#include "input/x11_input.h"
#include "ipc2/socket_folder.h"
#include "log/errlog.h"
#include "proxy/log_forwarder.h"
#include "net/socket_registry.h"
#include "proxy/proxy_arguments.h"
#include "runtime/post_job.h"
#include "runtime/scheduler.h"
#include "startup/init.h"
#include "watchdog/terminate_handler.h"

namespace desktop {
namespace {

constexpr unsigned long long log_cut_bytes = 524288;

// Let go of every key and button the viewer holds: the last act of a
// crashing process.
void release_input_at_crash() { x11::release_all_remote_input(); }

// SIGHUP, SIGINT or SIGTERM, on a thread of their own: the input is let go
// at once, then the stream winds down as when the plug-in goes away.
void on_termination_signal() {
  x11::release_all_remote_input();
  if (const auto server = current_proxy_server())
    server->disconnect();
  else
    get_current_app()->terminate();
}

struct handler_job {
  vopa::refc_obj<encoder_proxy_server> server;
  vopa::refc_obj<desktop_app> app;
  void run() {
    server->handler_task([app = app] { app->terminate(); });
  }
};

std::string describe(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

}  // namespace

int handle_proxy_process_int(const std::vector<std::string>& args) {
  vopa::errlog log("handle_proxy_process_int");
  if (jorm::log_on(jorm::log_proxy)) log.log(0, vopa::format("arguments: %1%", describe(args)));
  const proxy_arguments parsed = parse_proxy_arguments(args);
  if (parsed.target == 0) {
    log.log(0, "no remote target specified");
    return no_remote_target;
  }
  // Both ends' sockets live there: it must be a private folder of ours.
  try {
    vopa::ipc2::check_private_folder(parsed.socket_folder);
  } catch (const vopa::exception& e) {
    log.log(0, vopa::format("socket folder refused: %1%", e.description()));
    return no_remote_target;
  }

  vopa::refc_obj<encoder_proxy_server> server(new encoder_proxy_server());
  server->start_server(parsed.socket_folder, false);
  server->expect_peer(parsed.target);
  server->connectTo(encoder_proxy_base::endpoint_name(parsed.target));
  forward_log_to(server);

  // The drivers the encoder makes capture this display.
  const auto app = get_current_app();
  try {
    app->open_display();
  } catch (const vopa::exception& e) {
    log.log(0, vopa::format("cannot open the display: %1%", e.description()));
  }

  auto job = std::make_unique<handler_job>();
  job->server = server;
  job->app = app;
  try {
    vopa::post_job(vopa::scheduler_pool(), std::move(job));
  } catch (const vopa::exception& e) {
    log.log(0, vopa::format("cannot start the handler: %1%", e.description()));
    end_log_forwarding();
    server->disconnect();
    app->terminate();
  }

  if (!app->run()) {
    // The X connection broke: the stream ends, and the handler's shutdown
    // ends the wait.
    server->disconnect();
    app->wait_for_terminate();
  }
  set_current_proxy_server({});
  return 0;
}

int handle_proxy_process() { return handle_proxy_process_int(own_arguments()); }

int run_jorm_stream() {
  get_current_app();
  try {
    vopa::change_current_dir(vopa::dirname(vopa::get_exe_path()));
  } catch (const vopa::exception&) {
    // Only a convenience: nothing is read from the working folder.
  }
  static vopa::init* runtime = new vopa::init(nullptr, vopa::module_profile::desktop_plugin);
  (void)runtime;
  vopa::init_make_socket();
  vopa::enable_debug_dump();
  vopa::limit_debug_dumps();
  vopa::set_crash_call(&release_input_at_crash);
  try {
    vopa::on_terminate(&on_termination_signal, nullptr);
  } catch (const vopa::exception&) {
  }

  // The plug-in reads our lines over the link, or from the log file.
  vopa::errlog::enable_errlog_stderr(false);
  const proxy_arguments parsed = parse_proxy_arguments(own_arguments());
  if (!parsed.log_folder.empty()) vopa::errlog::set_log_file(parsed.log_folder + "/jorm_stream.out");
  vopa::errlog::set_log_cut(log_cut_bytes);
  // The codec's debug switches ("QOR_JORM_DEBUG"), for this process's own
  // lines before the encoder exists.
  jorm::init_logging();

  vopa::errlog log("desktop_streamer");
  log.log(0, vopa::format("--- starting %1% ---", ::getpid()));
  const int result = handle_proxy_process();
  x11::release_all_remote_input();
  log.log(0, vopa::format("done %1%", result));
  vopa::errlog::wait_for_flush();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return result;
}

}  // namespace desktop
