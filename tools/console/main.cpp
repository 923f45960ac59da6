// qortesna-console: runs one support session from a terminal or a test.
//
//   qortesna-console --get-code [options]            a desk: prints its code
//   qortesna-console --connect CODE [options]        a client joining CODE
//   qortesna-console --connect-restore FILE [options] a client resuming
//
// Options are the program's own; the usage text below lists them. An
// unknown option, a "--cmd" file that cannot be read and a "--connect"
// value that cannot be a session code end the program with 2 before any
// connection (standard error and the log say why). Every callback of the
// session prints one JSON line on standard output; standard input takes the
// commands stop, force-stop, save-restore, status, sessions, plugins,
// plugin-send <name> <text>, result <name> <key=value>..., the desk's view,
// key <keysym>, click <x> <y> and snapshot <file.png>, the client's consent
// continue|control|deny, and, when a
// web proxy asks for an account that nothing sets, its user name and
// password. The last line is {"exit":N}.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app_startup/app_startup.h"
#include "chat/chat_session.h"
#include "log/errlog.h"
#include "tools/console/console_arguments.h"
#include "tools/console/console_command.h"
#include "tools/console/console_output.h"
#include "tools/console/console_session.h"
#include "tools/console/exit_request.h"
#include "tools/console/frames/frame_snapshot.h"
#include "tools/console/proxy_accounts.h"
#include "tools/console/proxy_prompt.h"
#include "tools/console/session_code_check.h"
#include "tools/console/source_translator.h"

namespace {

const char usage[] =
    "usage: qortesna-console --get-code [options]\n"
    "       qortesna-console --connect CODE [options]\n"
    "       qortesna-console --connect-restore FILE [options]\n"
    "options: --username U --password P --web-login TOKEN --grid-conf GRID\n"
    "         --output-file FILE --auto-close --session-message TEXT\n"
    "         --notification-file FILE --notification-slot SLOT --wait-for-console\n"
    "         --on-load|--on-join|--on-connect|--on-disconnect|--on-close OPTIONS\n"
    "         --open-at-end URL --cmd FILE (more arguments, read from FILE)\n"
    "relay:   --proxy-address HOST --proxy-address-hint IP --httpt-port PORT[,PORT...]\n"
    "         --conn-options 'KEY=VALUE&...' (percent-encoded), among them\n"
    "           http_proxy=HOST:PORT      the web proxy (HTTP tunnel, WebSocket)\n"
    "           http_proxy_ssl=HOST:PORT  the web proxy for CONNECT (default: http_proxy)\n"
    "           http_proxy_user=U&http_proxy_password=P  its account\n"
    "           nodirect=1                no plain TCP to the relay\n"
    "         --force-transport METHOD[,METHOD...] only these, in this order: direct,\n"
    "           https-direct, httpt-direct, wstun-direct, wsstun-direct, httpt-proxy,\n"
    "           https-proxy, wstun-proxy, wsstun-proxy\n"
    "         Without http_proxy the environment's https_proxy and http_proxy\n"
    "         (http://[USER:PASSWORD@]HOST:PORT) name the web proxy, which the\n"
    "         trial takes in its order. A web proxy that asks for an account that\n"
    "         nothing sets is answered from standard input (user name, then the\n"
    "         password, not echoed; an empty user name gives none).\n";

// A problem of the command line: on standard error and in the log.
void report(const std::string& text) {
  std::fprintf(stderr, "qortesna-console: %s\n", text.c_str());
  vopa::errlog("console").log(0, text);
}

// Whether the arguments let a session start: no problem among them, one
// mode, and every "--connect" value can be a session code. What is wrong
// is reported, then the usage text.
bool arguments_fit(const std::vector<std::string>& program_arguments, const qor_tesna::started_app& startup,
                   qor_console::console_mode& mode) {
  bool fit = true;
  for (const std::string& problem : qor_console::argument_problems(program_arguments, startup.arguments)) {
    report(problem);
    fit = false;
  }
  mode = qor_console::console_mode::of(startup.arguments);
  if (mode.what == qor_console::console_mode::kind::conflict) {
    report("--get-code and --connect/--connect-restore exclude each other");
    fit = false;
  } else if (mode.what == qor_console::console_mode::kind::none && fit) {
    report("one of --get-code, --connect CODE or --connect-restore FILE is needed");
    fit = false;
  }
  for (std::size_t i = 0; i + 1 < startup.arguments.size(); ++i) {
    if (startup.arguments[i] != "--connect") continue;
    const std::string& code = startup.arguments[++i];
    const std::string problem = qor_console::session_code_problem(code);
    if (problem.empty()) continue;
    report("--connect '" + code + "' is not a session code: " + problem);
    fit = false;
  }
  if (!fit) std::fputs(usage, stderr);
  return fit;
}

}  // namespace

int main(int argc, char** argv) {
  // Never destroyed: a session that is still stopping when the program
  // ends (after a failed first connection) may report from its threads
  // while the process exits.
  static qor_console::console_output& out = *new qor_console::console_output(stdout);
  static qor_console::exit_request& ending = *new qor_console::exit_request;
  static qor_console::proxy_prompt& prompt = *new qor_console::proxy_prompt;
  static qor_console::proxy_accounts& proxies = *new qor_console::proxy_accounts(
      [](const char* name) { return static_cast<const char*>(std::getenv(name)); },
      [](const std::string& proxy, bool refused, std::string& user, std::string& password) {
        return prompt.ask(proxy, refused, user, password);
      });
  static qor_console::source_translator& translator = *new qor_console::source_translator;
  int code = 1;
  try {
    // A reader of our output that went away must not end us in the middle.
    std::signal(SIGPIPE, SIG_IGN);
    qor_tesna::app_front_end front_end;
    front_end.translator = &translator;
    front_end.register_chat = &qor_tesna::plugin_v4::register_chat_plugin;
    const std::vector<std::string> program_arguments(argv + 1, argv + argc);
    qor_tesna::started_app startup = qor_tesna::start_app(program_arguments, front_end);
    qor_console::console_mode mode;
    if (!arguments_fit(program_arguments, startup, mode)) {
      code = 2;
    } else {
      qor_console::console_session session(out, ending, prompt, proxies, &console_frames::snapshot);
      if (session.start(mode.what, startup)) {
        session.run();
        code = ending.code();
      }
      session.finish();
    }
    // The writer's end ("0 0") comes before the program's last line.
    startup.notification = {};
  } catch (const std::exception& e) {
    out.print(qor_console::json_line().text("error", e.what()));
    code = 1;
  }
  out.print_last(qor_console::json_line().number("exit", code));
  // A stopped session's last jobs may still run on the pool threads; ending
  // without the static destructors keeps them from meeting destroyed
  // process-wide values. Everything that must be written is flushed above.
  std::fflush(nullptr);
  std::_Exit(code);
}
