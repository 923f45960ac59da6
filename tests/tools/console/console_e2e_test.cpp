// The console controller as a process: a desk and a client meet through the
// relay stand-in as a process and end after "stop"; the command line and
// the input commands are refused with their errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console_process.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "tests/tools/relay/relay_test_client.h"
#include "tests/tools/relay/standin_process.h"

namespace {

using console_test::console_home;
using console_test::console_line;
using console_test::console_process;
using console_test::generous;
using namespace std::chrono_literals;

// The stand-in with its plug-in download service on an empty folder.
class standin {
 public:
  // The arguments go straight to the relay program, so a test can start it with a users file or a
  // connection limit; with none it runs on its defaults.
  explicit standin(const std::vector<std::string>& arguments = {})
      : process(QOR_RELAY_PROGRAM, arguments,
                relay_test::standin_process::plugin_service::empty_folder) {}

  // The console's options that reach this stand-in.
  std::vector<std::string> relay_options() const {
    return {"--proxy-address", "127.0.0.1", "--httpt-port", std::to_string(process.port())};
  }
  bool wait_rpc(const std::string& number) {
    return process
        .wait_for([&](const relay_test::standin_process::event& e) {
          return e.name == "rpc" && e.field("no") == number;
        })
        .has_value();
  }

  relay_test::standin_process process;
};

// Takes the first list by value and appends to that copy, so the caller's list stays as it was.
// The second list's words follow the first's in order, which keeps each option next to its value.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The credentials go on the command line, so a desk started with these needs no input before it
// gets its code.
std::vector<std::string> desk_arguments(const standin& relay) {
  return joined({"--get-code", "--username", "operator", "--password", "e2e-operator-password"},
                relay.relay_options());
}

TEST(ConsoleProgram, WithoutAModeItPrintsTheUsageAndExitsWith2) {
  console_home home;
  const std::string tmp = home.temp_of("usage");
  // Three ways to have no usable mode: no arguments at all, --connect without its code, and two
  // modes at once.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{}, {"--connect"}, {"--get-code", "--connect", "123"}}) {
    // Running through env gives the program the test's own HOME and TMPDIR, so it does not touch
    // the home of whoever runs the tests.
    std::vector<std::string> argv = {"/usr/bin/env", "HOME=" + home.path(), "TMPDIR=" + tmp,
                                     QOR_CONSOLE_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const qor_test::program_result run = qor_test::run_program(argv, generous);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 2) << run.output << run.errors;
    EXPECT_NE(run.errors.find("usage: qortesna-console --get-code"), std::string::npos) << run.errors;
    // The whole of standard output is compared, not searched: the usage text belongs on standard
    // error, and a reader of the JSON lines gets the exit line alone.
    EXPECT_EQ(run.output, "{\"exit\":2}\n");
  }
}

TEST(ConsoleProgram, ASessionThatCannotStartSaysWhyAndExitsWith1) {
  qor_test::temp_folder users_folder;
  const std::string users = users_folder.file("users");
  qor_test::write_file(users, "operator:e2e-operator-password\n");
  // The relay gets a users file with one operator, which is what makes the password "wrong" in the
  // table below fail while the connection itself works.
  standin relay({"--users", users});
  console_home home;
  // A restore file outside the restore folder: refused and left alone.
  const std::string outside = users_folder.file("6162.dat");
  qor_test::write_file(outside, "not a restore file");

  struct row {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> callbacks;  // the cb lines, in order
    const char* error;                   // part of the {"error":...} line, or ""
  };
  // The callbacks show how far each start gets. With no relay on port 1 there is only
  // connect_error; a wrong password first connects and asks for credentials; an unknown code
  // connects but is asked for none. The last two rows fail on local files, so they expect no
  // callback at all.
  const std::vector<row> rows = {
      {"no relay", {"--get-code", "--username", "operator", "--password", "x",
                    "--proxy-address", "127.0.0.1", "--httpt-port", "1"},
       {"connect_error"}, ""},
      {"wrong password", joined({"--get-code", "--username", "operator", "--password", "wrong"},
                                relay.relay_options()),
       {"server_connected", "get_credentials", "connect_error"}, ""},
      {"unknown code", joined({"--connect", "111222333"}, relay.relay_options()),
       {"server_connected", "connect_error"}, ""},
      {"restore file outside the folder", joined({"--connect-restore", outside}, relay.relay_options()),
       {}, "nothing to join"},
      {"grid not stored", joined({"--get-code", "--grid-conf", "nosuch"}, relay.relay_options()),
       {}, "the grid nosuch is not stored"},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The cases share one home, so each run gets a label of its own, "case1" to "case5".
    console_process side(QOR_CONSOLE_PROGRAM, r.arguments, home, "case" + std::to_string(++n));
    ASSERT_TRUE(side.wait_exit());
    EXPECT_EQ(side.exit_code(), 1) << side.transcript();
    EXPECT_EQ(side.callbacks(), r.callbacks) << side.transcript();
    const std::vector<console_line> lines = side.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, "{\"exit\":1}");
    // An empty text has the terminating null as its first character, so rows with "" skip this
    // check; they do not claim that no error line was printed.
    if (*r.error) {
      // The process has already exited, so its output is complete and a wait of 0ms is enough: the
      // line is there now or will not come.
      const auto error = side.wait_key("error", 1, 0ms);
      ASSERT_TRUE(error) << side.transcript();
      EXPECT_NE(error->field("error").find(r.error), std::string::npos) << error->text;
    }
  }
  // Reading the file back proves that the refused restore neither changed nor removed it.
  EXPECT_EQ(qor_test::read_file(outside), "not a restore file");
}

// A relay that serves as many connections as it may answers a further one
// that it is full, and the console says so instead of finding no transport.
TEST(ConsoleProgram, AConsoleThatAFullRelayRefusesSaysTheRelayIsFull) {
  // With one place in all, the holder below fills the relay. Its byte coming back shows that the
  // relay already serves it; without that step the console could connect first and take the place
  // itself.
  standin relay({"--max-connections", "1"});
  relay_test::test_client holder(relay.process.port());
  holder.send("x");
  ASSERT_EQ(holder.take(1), "x");
  console_home home;
  console_process desk(QOR_CONSOLE_PROGRAM, desk_arguments(relay), home, "desk");
  ASSERT_TRUE(desk.wait_exit());
  EXPECT_EQ(desk.exit_code(), 1) << desk.transcript();
  EXPECT_EQ(desk.callbacks(), std::vector<std::string>{"connect_error"}) << desk.transcript();
  // The first "cb" line is the connect_error, since the check above found it to be the only
  // callback.
  const auto error = desk.wait_key("cb", 1, 0ms);
  ASSERT_TRUE(error) << desk.transcript();
  const std::string text = error->field("text");
  EXPECT_NE(text.find("the relay is full"), std::string::npos) << text;
  EXPECT_EQ(text.find("Could not find any working transport"), std::string::npos) << text;
  EXPECT_TRUE(relay.process.wait_for([](const relay_test::standin_process::event& e) {
    return e.name == "refused" && e.field("reason") == "too many connections";
  }));
}

TEST(ConsoleProgram, ADeskAndAClientMeetAndBothEndAfterStop) {
  standin relay;
  console_home home;
  const std::string code_file = home.path() + "/code.txt";
  console_process desk(QOR_CONSOLE_PROGRAM,
                       joined(desk_arguments(relay), {"--output-file", code_file}), home, "desk");
  // The client can be started only after this line, because the relay hands out the code while the
  // desk is running.
  const auto code_line = desk.wait_cb("code_received");
  ASSERT_TRUE(code_line) << desk.transcript();
  const std::string code = code_line->field("code");
  ASSERT_FALSE(code.empty());
  EXPECT_FALSE(code_line->field("sid").empty());
  EXPECT_EQ(code_line->field("grid"), "standin");
  // The code, the session id, the grid and the server, without a line end.
  EXPECT_EQ(qor_test::read_file(code_file),
            code + " " + code_line->field("sid") + " standin " + code_line->field("on_server"));

  console_process client(QOR_CONSOLE_PROGRAM, joined({"--connect", code}, relay.relay_options()),
                         home, "client");
  ASSERT_TRUE(desk.wait_cb("session_connect")) << desk.transcript();
  ASSERT_TRUE(client.wait_cb("session_connect")) << client.transcript();

  // The commands' answers, each one line. The peer's version, which comes
  // with session_continue, marks the connection up just after that callback.
  for (console_process* side : {&desk, &client}) {
    ASSERT_TRUE(side->wait_cb("session_continue")) << side->transcript();
    std::optional<console_line> status;
    // The count n is both the number of tries and the number of the status line to wait for: the
    // third "status" sent waits for the third answer, so an older answer is not read twice. The
    // loop ends at the first "up", or after 200 tries, and the checks below then report the last
    // answer.
    for (int n = 1; n <= 200 && !(status && status->field("status.connection") == "up"); ++n) {
      ASSERT_TRUE(side->send("status"));
      status = side->wait_key("status", n);
      ASSERT_TRUE(status) << side->transcript();
    }
    EXPECT_EQ(status->field("status.type"), side == &desk ? "desk" : "client");
    EXPECT_EQ(status->field("status.connection"), "up") << status->text;
    EXPECT_EQ(status->field("status.channel"), "session_connect") << status->text;
  }
  ASSERT_TRUE(desk.send("result survey rating=5"));
  const auto queued = desk.wait_key("result_queued");
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->field("result_queued"), "survey");
  // An unknown command costs only an error line. The desk has to stay in its session, as the later
  // "stop" depends on it.
  ASSERT_TRUE(desk.send("start"));
  const auto refused = desk.wait_key("error");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->field("error").find("unknown command: start"), std::string::npos);
  ASSERT_TRUE(client.send("save-restore"));
  const auto saved = client.wait_key("restore_saved");
  ASSERT_TRUE(saved) << client.transcript();
  const std::string restore_file = saved->field("restore_saved");
  // Searching backwards from position 0 can match only at the start, so this asks whether the path
  // begins with the restore folder.
  EXPECT_EQ(restore_file.rfind(home.restore_folder() + "/", 0), 0u) << restore_file;
  EXPECT_EQ(qor_test::mode_of(restore_file), 0600u);
  // The end of its input leaves the client's session running.
  client.close_input();

  ASSERT_TRUE(desk.send("stop"));
  // The desk's close call reaches the relay, which ends the session with
  // "close_connection" to both ends.
  ASSERT_TRUE(relay.wait_rpc("41"));
  for (const char* role : {"desk", "client"})
    ASSERT_TRUE(relay.process.command("cmd " + code + " " + role + " word close_connection"));
  for (console_process* side : {&desk, &client}) {
    ASSERT_TRUE(side->wait_exit()) << side->transcript();
    EXPECT_EQ(side->exit_code(), 0) << side->transcript();
    const std::vector<console_line> lines = side->lines();
    // At least two lines must exist before the index size() - 2 below is used; on a shorter list
    // the unsigned subtraction would wrap round.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back().text, "{\"exit\":0}");
    EXPECT_TRUE(lines[lines.size() - 2].is_cb("session_end")) << side->transcript();
    EXPECT_EQ(side->count([](const console_line& l) { return l.is_cb("session_end"); }), 1);
  }
  // A stop ends the session for good: its restore file goes.
  EXPECT_FALSE(std::filesystem::exists(restore_file));
}


// The program's command line run to its end, in a home of its own.
qor_test::program_result run_console(const console_home& home, const std::string& label,
                                     const std::vector<std::string>& arguments) {
  // The proxy variables are removed because the console can take a proxy from its environment, and
  // one set on the build machine would change how these runs connect.
  std::vector<std::string> argv = {"/usr/bin/env", "-u", "http_proxy", "-u", "https_proxy",
                                   "-u", "HTTP_PROXY", "-u", "HTTPS_PROXY",
                                   "HOME=" + home.path(), "TMPDIR=" + home.temp_of(label),
                                   QOR_CONSOLE_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return qor_test::run_program(argv, generous);
}

// What cannot start a session is refused before any connection: on
// standard error and in the log, with the usage text, and code 2.
TEST(ConsoleProgram, CommandLineProblemsAreReportedBeforeAnyConnection) {
  // A live relay makes the final check meaningful: with none running, the absence of calls would
  // prove nothing.
  standin relay;
  console_home home;
  const std::string missing = home.path() + "/no-such.cmd";
  struct row {
    const char* name;
    std::vector<std::string> arguments;
    std::string said;  // on standard error and in the log
  };
  const std::vector<row> rows = {
      {"letters", {"--connect", "abc"}, "--connect 'abc' is not a session code: a session code holds only digits"},
      {"empty", {"--connect", ""}, "--connect '' is not a session code: the session code is empty"},
      {"100 digits", {"--connect", std::string(100, '7')},
       "--connect '" + std::string(100, '7') + "' is not a session code: a session code has at most 11"},
      {"missing --cmd file", {"--get-code", "--cmd", missing}, "--cmd " + missing + ": No such file or directory"},
      {"unknown option", {"--get-code", "--pasword", "x"}, "unknown option --pasword"},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string label = "refused" + std::to_string(++n);
    // The options of the live relay are added to each bad command line, so a console that wrongly
    // went on would reach the relay and show up as a call.
    const qor_test::program_result run = run_console(home, label, joined(r.arguments, relay.relay_options()));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 2) << run.output << run.errors;
    EXPECT_EQ(run.output, "{\"exit\":2}\n") << "no session began";
    EXPECT_NE(run.errors.find("qortesna-console: " + r.said), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("usage: qortesna-console"), std::string::npos) << run.errors;
    // The log carries the same sentence after "console: ", where standard error has the program's
    // full name in front.
    EXPECT_NE(qor_test::read_file(home.trace_of(label)).find("console: " + r.said), std::string::npos);
  }
  // Not one of them reached the relay.
  EXPECT_FALSE(relay.process
                   .wait_for([](const relay_test::standin_process::event& e) { return e.name == "rpc"; }, 1, 0ms)
                   .has_value());
}

TEST(ConsoleProgram, TheUsageNamesTheProxyOptions) {
  console_home home;
  // A run without arguments is the short way to the usage text, which goes to standard error.
  const qor_test::program_result run = run_console(home, "usage", {});
  for (const char* named : {"http_proxy=HOST:PORT", "http_proxy_ssl=", "http_proxy_user=U&http_proxy_password=P",
                            "--force-transport", "https-proxy", "wsstun-proxy", "https_proxy and http_proxy",
                            "standard input"})
    EXPECT_NE(run.errors.find(named), std::string::npos) << named << "\n" << run.errors;
}

// A join the relay refuses reads as plain text, and a code in use is told
// apart from one without a session (never made, or ended).
TEST(ConsoleProgram, ARefusedJoinSaysWhyInPlainText) {
  standin relay;
  console_home home;
  console_process desk(QOR_CONSOLE_PROGRAM, desk_arguments(relay), home, "desk");
  const auto code_line = desk.wait_cb("code_received");
  ASSERT_TRUE(code_line) << desk.transcript();
  const std::string code = code_line->field("code");
  console_process client(QOR_CONSOLE_PROGRAM, joined({"--connect", code}, relay.relay_options()), home, "client");
  // The client must be in the session before the second join is tried; otherwise that join could
  // succeed and the code would not be in use.
  ASSERT_TRUE(client.wait_cb("session_connect")) << client.transcript();

  // Runs one more console to its end and returns its connect_error line, or an empty line if there
  // was none, so that the caller's checks fail on it. EXPECT is used because ASSERT cannot return
  // from a function that has a result.
  const auto refused = [&](const std::string& label, const std::string& joined_code) {
    console_process side(QOR_CONSOLE_PROGRAM, joined({"--connect", joined_code}, relay.relay_options()), home,
                         label);
    EXPECT_TRUE(side.wait_exit()) << side.transcript();
    EXPECT_EQ(side.exit_code(), 1);
    const auto error = side.wait_cb("connect_error", 1, 0ms);
    return error ? *error : console_line{};
  };
  const console_line in_use = refused("second", code);
  EXPECT_EQ(in_use.field("reason"), "code_in_use") << in_use.text;
  EXPECT_EQ(in_use.field("text"),
            "Server 127.0.0.1 reported error:\n\nSession does not exist or not in session.\nThe code " + code +
                " is in use: its session already has a client.");
  // A code typed in groups gets as far as the relay, and the message repeats it with its spaces.
  const console_line unknown = refused("unknown", "111 222 333");
  EXPECT_EQ(unknown.field("reason"), "no_session") << unknown.text;
  EXPECT_NE(unknown.field("text").find("No session has the code 111 222 333"), std::string::npos) << unknown.text;
  for (const console_line* line : {&in_use, &unknown}) {
    EXPECT_EQ(line->field("text").find_first_of("<>["), std::string::npos) << "no markup: " << line->text;
  }

  // Ended: the desk closes the session, and its code names none any more.
  ASSERT_TRUE(desk.send("stop"));
  // Joining before the relay has the desk's close call could still meet the live session and give
  // code_in_use.
  ASSERT_TRUE(relay.wait_rpc("41"));
  const console_line ended = refused("ended", code);
  EXPECT_EQ(ended.field("reason"), "no_session") << ended.text;
  // The closing word is held back until the third join has been refused, so that refusal follows
  // from the desk's close call alone. The desk then needs the word to finish.
  for (const char* role : {"desk", "client"})
    ASSERT_TRUE(relay.process.command("cmd " + code + " " + role + " word close_connection"));
  EXPECT_TRUE(desk.wait_exit()) << desk.transcript();
}

}  // namespace
