// qortesna-console: runs one support session from a terminal or a test.
//
//   qortesna-console --get-code [options]            a desk: prints its code
//   qortesna-console --connect CODE [options]        a client joining CODE
//   qortesna-console --connect-restore FILE [options] a client resuming
//
// Options are the program's own (--username, --password, --grid-conf,
// --output-file, --proxy-address, --httpt-port, --conn-options,
// --force-transport, --notification-file, --cmd FILE, ...). Every callback of
// the session prints one JSON line on standard output; standard input takes
// the commands stop, force-stop, save-restore, status, sessions, plugins,
// plugin-send <name> <text> and result <name> <key=value>... The last line
// is {"exit":N}.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app_startup/app_startup.h"
#include "chat/chat_session.h"
#include "tools/console/console_command.h"
#include "tools/console/console_output.h"
#include "tools/console/console_session.h"
#include "tools/console/exit_request.h"

namespace {

const char usage[] =
    "usage: qortesna-console --get-code [options]\n"
    "       qortesna-console --connect CODE [options]\n"
    "       qortesna-console --connect-restore FILE [options]\n"
    "options: --username U --password P --grid-conf GRID --output-file FILE\n"
    "         --proxy-address HOST --httpt-port PORTS --conn-options K=V&...\n"
    "         --force-transport NAME --notification-file FILE --cmd FILE ...\n";

}  // namespace

int main(int argc, char** argv) {
  // Never destroyed: a session that is still stopping when the program
  // ends (after a failed first connection) may report from its threads
  // while the process exits.
  static qor_console::console_output& out = *new qor_console::console_output(stdout);
  static qor_console::exit_request& ending = *new qor_console::exit_request;
  int code = 1;
  try {
    // A reader of our output that went away must not end us in the middle.
    std::signal(SIGPIPE, SIG_IGN);
    qor_tesna::app_front_end front_end;
    front_end.register_chat = &qor_tesna::plugin_v4::register_chat_plugin;
    qor_tesna::started_app startup =
        qor_tesna::start_app(std::vector<std::string>(argv + 1, argv + argc), front_end);
    const qor_console::console_mode mode = qor_console::console_mode::of(startup.arguments);
    if (mode.what == qor_console::console_mode::kind::none ||
        mode.what == qor_console::console_mode::kind::conflict) {
      std::fputs(mode.what == qor_console::console_mode::kind::conflict
                     ? "qortesna-console: --get-code and --connect/--connect-restore exclude each other\n"
                     : "qortesna-console: one of --get-code, --connect CODE or --connect-restore FILE is needed\n",
                 stderr);
      std::fputs(usage, stderr);
      code = 2;
    } else {
      qor_console::console_session session(out, ending);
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
