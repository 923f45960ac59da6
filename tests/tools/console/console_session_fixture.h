#pragma once

// Sessions of console controllers through the relay stand-in, each a
// process of its own: the stand-in, a desk and a client with homes of their
// own (settings, pinned certificates, restore folder, log), as two users on
// two machines would have, and the helpers that read their lines and logs.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console_process.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "tests/tools/relay/standin_process.h"

namespace console_test {


inline bool in_order(const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
  std::size_t next = 0;
  for (const std::string& item : seen)
    if (next < wanted.size() && item == wanted[next]) ++next;
  return next == wanted.size();
}

// The lines of a log that hold `text`, in order.
inline std::vector<std::string> log_lines_with(const std::string& path, const std::string& text) {
  std::vector<std::string> found;
  const std::string all = qor_test::read_file(path);
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    if (line.find(text) != std::string::npos) found.push_back(line);
    start = end + 1;
  }
  return found;
}

// The channel statuses the session logged, in order.
inline std::vector<std::string> statuses_in(const std::string& trace) {
  std::vector<std::string> statuses;
  const std::string mark = ": status ";
  for (const std::string& line : log_lines_with(trace, mark))
    statuses.push_back(line.substr(line.find(mark) + mark.size()));
  return statuses;
}

inline std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += item + " ";
  return text;
}

// The stand-in as a process and a desk and a client console meeting
// through it.
class console_session : public ::testing::Test {
 public:
  using relay_event = relay_test::standin_process::event;

 protected:
  console_session()
      : relay(QOR_RELAY_PROGRAM, {}, relay_test::standin_process::plugin_service::empty_folder) {}
  // A stand-in with these arguments (its plug-in service as they set it).
  explicit console_session(const std::vector<std::string>& relay_arguments)
      : relay(QOR_RELAY_PROGRAM, relay_arguments) {}
  // A console whose session still runs (the end of its input does not end
  // it) is stopped at once rather than waited for.
  ~console_session() override {
    for (console_process* side : {client.get(), desk.get()})
      if (side && !side->wait_exit(0ms)) side->send("force-stop");
  }

  // The options that lead a console to this test's stand-in.
  std::vector<std::string> with_relay(std::vector<std::string> arguments) const {
    for (const std::string& each :
         {std::string("--proxy-address"), std::string("127.0.0.1"), std::string("--httpt-port"),
          std::to_string(relay.port())})
      arguments.push_back(each);
    return arguments;
  }
  // A desk with its login, and the options given.
  void start_desk(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"--get-code", "--username", "operator", "--password",
                                          "e2e-operator-password"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    desk = std::make_unique<console_process>(QOR_CONSOLE_PROGRAM, with_relay(arguments), desk_home, "desk");
  }
  std::unique_ptr<console_process> start_client(std::vector<std::string> mode,
                                                const std::string& label = "client") {
    return std::make_unique<console_process>(QOR_CONSOLE_PROGRAM, with_relay(std::move(mode)),
                                             client_home, label, client_environment);
  }

  // The desk gets its code, the client joins with it, both report
  // session_connect and then the peer's version (session_continue).
  ::testing::AssertionResult meet(std::vector<std::string> desk_extra = {},
                                  const std::vector<std::string>& client_extra = {}) {
    start_desk(std::move(desk_extra));
    const std::optional<console_line> got = desk->wait_cb("code_received");
    if (!got) return ::testing::AssertionFailure() << "the desk got no code:\n" << desk->transcript();
    code = got->field("code");
    sid = got->field("sid");
    std::vector<std::string> mode = {"--connect", code};
    mode.insert(mode.end(), client_extra.begin(), client_extra.end());
    client = start_client(mode);
    if (!desk->wait_cb("session_connect"))
      return ::testing::AssertionFailure() << "the desk never met the client:\n" << desk->transcript();
    if (!client->wait_cb("session_connect"))
      return ::testing::AssertionFailure() << "the client never met the desk:\n" << client->transcript();
    // The peers' version exchange follows the channel's meeting.
    for (console_process* side : {desk.get(), client.get()})
      if (!side->wait_cb("session_continue"))
        return ::testing::AssertionFailure() << "no version from the peer:\n" << side->transcript();
    return ::testing::AssertionSuccess();
  }

  // The answer to a command: the next line that holds `key`.
  static std::optional<console_line> ask(console_process& side, const std::string& command,
                                         const std::string& key) {
    const int before = side.count([&](const console_line& l) { return l.json.c_get(key) != nullptr; });
    if (!side.send(command)) return std::nullopt;
    return side.wait_key(key, before + 1);
  }
  // The side's status once it says the connection is up, both as the
  // session sees it and as published for the link check (which follows a
  // moment after session_continue); the last answer when it never does
  // within the generous limit, none when it stops answering.
  static std::optional<console_line> status_when_up(console_process& side) {
    std::optional<console_line> status;
    qor_test::wait_until(
        [&] {
          status = ask(side, "status", "status");
          return !status ||
                 (status->field("status.connection") == "up" && status->field("status.link_check") == "up");
        },
        generous);
    return status;
  }
  static int count_cb(const console_process& side, const std::string& name) {
    return side.count([&](const console_line& l) { return l.is_cb(name); });
  }
  // Waits for the console's end and tells whether it printed {"exit":0} last
  // and exited with 0.
  static ::testing::AssertionResult ends_with_exit_0(console_process& side) {
    if (!side.wait_exit()) return ::testing::AssertionFailure() << "still running:\n" << side.transcript();
    const std::vector<console_line> lines = side.lines();
    if (side.exit_code() != 0 || lines.empty() || lines.back().text != "{\"exit\":0}")
      return ::testing::AssertionFailure() << side.describe_end() << ":\n" << side.transcript();
    return ::testing::AssertionSuccess();
  }

  std::optional<relay_event> relay_wait(const std::string& name,
                                        const std::function<bool(const relay_event&)>& also = nullptr,
                                        int nth = 1) {
    return relay.wait_for([&](const relay_event& e) { return e.name == name && (!also || also(e)); },
                          nth, generous);
  }
  int relay_count(const std::string& name) const {
    int n = 0;
    for (const relay_event& e : relay.events()) n += e.name == name;
    return n;
  }
  relay_test::standin_process relay;
  console_home desk_home, client_home;
  // NAME=VALUE entries for every client started (its display, say).
  std::vector<std::string> client_environment;
  std::unique_ptr<console_process> desk, client;
  std::string code, sid;
};

}  // namespace console_test
