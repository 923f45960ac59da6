#pragma once

#include <map>
#include <memory>
#include <string>

#include "app_startup/app_startup.h"
#include "relay/webapi2.h"
#include "runtime/object.h"
#include "session/session.h"
#include "tools/console/console_command.h"
#include "tools/console/console_controller.h"
#include "tools/console/console_output.h"
#include "tools/console/consent_dialog.h"
#include "tools/console/desk_viewer.h"
#include "tools/console/desktop_watch.h"
#include "tools/console/exit_request.h"
#include "tools/console/proxy_accounts.h"
#include "tools/console/proxy_prompt.h"

namespace qor_console {

// One session of the console from its set-up to the end of the program.
class console_session {
 public:
  // A web proxy's request for an account reaches the person through
  // prompt (standard input) when proxies has none to give.
  // A desk's snapshots go through write.
  console_session(console_output& out, exit_request& exit, proxy_prompt& prompt, proxy_accounts& proxies,
                  desk_viewer::snapshot_writer write)
      : m_out(out), m_exit(exit), m_prompt(prompt), m_proxies(proxies), m_write(write) {}

  // Makes the controller for the mode, binds it to the grid's connect
  // parameters and the notification writer, applies the session arguments
  // and enters the session. False, with the error printed, when the session
  // cannot start (the program then ends with 1).
  bool start(console_mode::kind mode, const qor_tesna::started_app& startup);

  // Reads standard input and runs its commands until an exit is requested;
  // while a web proxy's request for an account is shown, the next lines
  // are its user name and password (read without echo). Input that ends
  // leaves the session running and declines every such request.
  void run();

  // Waits for the session's executors to finish what they hold, then lets
  // the controller go; logs the object counters ("counters: {...}").
  void finish();

  // Runs one command line.
  void command(const std::string& line);

 private:
  void error(const std::string& text);
  // Shows the prompt's waiting request: a line on standard output, the
  // question on standard error.
  void show_proxy_request();
  // Lets the session go: it ends once its last work is done.
  void forget_session();
  // A stop after the session ended: the results it still posts are dropped
  // (their names logged) and the program ends now.
  void end_now(const std::string& why);
  // The desktop commands: the desk's view and input, the client's consent.
  void desktop_command(const console_command& c);

  console_output& m_out;
  exit_request& m_exit;
  proxy_prompt& m_prompt;
  proxy_accounts& m_proxies;
  const desk_viewer::snapshot_writer m_write;
  vopa::object<qor_tesna::session> m_session;
  // The session's end-of-session results, kept once the session is let go.
  std::shared_ptr<qor_tesna::result_queue> m_results;
  // The session's user interface, owned by the session; null when there is
  // no session.
  console_controller* m_controller = nullptr;
  // The grid's connect parameters, for the web API client of the sessions
  // list, made on the first "sessions" command.
  std::map<std::string, std::string> m_webapi_options;
  vopa::refc_obj<vopa::webapi2::i_client> m_webapi;
  // What the desktop plug-in shows of the session, on both sides; the
  // desk's viewer and the client's dialogs. They live until finish().
  std::unique_ptr<desktop_watch> m_desktop;
  std::unique_ptr<desk_viewer> m_viewer;
  vopa::refc_obj<consent_dialog> m_consent;
};

}  // namespace qor_console
