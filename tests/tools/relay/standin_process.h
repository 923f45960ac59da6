#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/relay_test_state.h"
#include "support/test_files.h"

namespace relay_test {

// The program qortesna-relay as a process on a copy of the test state, its
// standard input open for knobs, its events (one JSON object a line on
// standard output) collected by a thread of its own so that any thread may
// wait for them while others drive the peers.
class standin_process {
 public:
  // One event line, its fields as texts ("conn" too).
  struct event {
    std::string name;
    int connection = 0;
    std::map<std::string, std::string> fields;
    std::string line;

    std::string field(const std::string& key) const {
      const auto found = fields.find(key);
      return found == fields.end() ? std::string() : found->second;
    }
  };

  // Whether the plug-in download service runs, on an empty folder of the
  // stand-in's own. A session opens that service, and a relay that refuses
  // it drops the session's connection.
  enum class plugin_service { off, empty_folder };

  // `program`: the path of qortesna-relay; `arguments` come after the
  // listening address and the state folder.
  explicit standin_process(const std::string& program,
                           const std::vector<std::string>& arguments = {},
                           plugin_service plugins = plugin_service::off)
      : m_program(program), m_arguments(arguments) {
    qor_test::copy_relay_test_state(m_state.path());
    if (plugins == plugin_service::empty_folder) {
      m_arguments.insert(m_arguments.begin(), m_plugins.path());
      m_arguments.insert(m_arguments.begin(), "--plugins");
    }
    launch("127.0.0.1:0");
  }

  ~standin_process() {
    command("quit");
    m_child->close_input();
    if (m_reader.joinable()) m_reader.join();
    m_child.reset();
  }

  // Ends the program at once (SIGKILL), as a crash would: its connections
  // end without a word, and it forgets every session. Waits for its end.
  void kill() {
    ::kill(m_child->process().pid(), SIGKILL);
    if (m_reader.joinable()) m_reader.join();
  }
  // After kill(): the program again on the same port and state folder (its
  // certificates unchanged), with the same arguments; its events follow the
  // first run's. False when it did not listen on that port.
  bool restart() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_ended = false;
    }
    const int port = m_port;
    return launch("127.0.0.1:" + std::to_string(port)) == port;
  }

  standin_process(const standin_process&) = delete;
  standin_process& operator=(const standin_process&) = delete;

  int port() const { return m_port; }
  // Whether the program has ended (killed, or quit).
  bool ended() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended;
  }
  // The program's own copy of the state folder.
  const std::string& state_folder() const { return m_state.path(); }

  // Writes one knob line; false when the program no longer reads them.
  bool command(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_input_mutex);
    return m_child->write_input(line + "\n");
  }

  // Writes one knob line and returns once the stand-in has read it: a drop
  // of an unknown connection written behind it comes back as an error
  // event, and lines are read in order.
  bool command_read(const std::string& line) {
    const std::string marker = std::to_string(900000000 + ++m_markers);
    if (!command(line) || !command("drop " + marker)) return false;
    return wait_for([&](const event& e) {
             return e.name == "error" && e.field("message") == "no open connection " + marker;
           })
        .has_value();
  }

  // The `nth` event (from 1) that `match` takes; none after `limit`, or
  // once `give_up()` holds (checked whenever an event comes and at least
  // every 50 ms).
  std::optional<event> wait_for(const std::function<bool(const event&)>& match, int nth = 1,
                                std::chrono::milliseconds limit = std::chrono::seconds(20),
                                const std::function<bool()>& give_up = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      int seen = 0;
      for (const event& e : m_events)
        if (match(e) && ++seen == nth) return e;
      if (m_ended || std::chrono::steady_clock::now() >= deadline || (give_up && give_up()))
        return std::nullopt;
      m_changed.wait_for(lock, std::chrono::milliseconds(50));
    }
  }

  std::vector<event> events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

  // {"event":"paired","conn":2,"desk":"1:3"} -> its name, connection and
  // fields (the relay's values hold no quotes or escapes); none for a line
  // of another form. Read by hand: std::regex is not safe to build on
  // several threads at once.
  static std::optional<event> parse(const std::string& line) {
    event e;
    e.line = line;
    std::size_t at = line.find('{');
    if (at == std::string::npos) return std::nullopt;
    for (;;) {
      const std::size_t key_start = line.find('"', at + 1);
      if (key_start == std::string::npos) break;
      const std::size_t key_end = line.find('"', key_start + 1);
      if (key_end == std::string::npos || key_end + 1 >= line.size() || line[key_end + 1] != ':')
        return std::nullopt;
      const std::string key = line.substr(key_start + 1, key_end - key_start - 1);
      std::size_t value_start = key_end + 2, value_end;
      std::string value;
      if (value_start < line.size() && line[value_start] == '"') {
        value_end = line.find('"', value_start + 1);
        if (value_end == std::string::npos) return std::nullopt;
        value = line.substr(value_start + 1, value_end - value_start - 1);
        ++value_end;
      } else {
        value_end = line.find_first_of(",}", value_start);
        if (value_end == std::string::npos) return std::nullopt;
        value = line.substr(value_start, value_end - value_start);
      }
      e.fields[key] = value;
      at = value_end;
      if (at >= line.size() || line[at] != ',') break;
    }
    if (!e.fields.count("event")) return std::nullopt;
    e.name = e.fields["event"];
    const std::string connection = e.fields.count("conn") ? e.fields["conn"] : "";
    if (!connection.empty() && connection.find_first_not_of("0123456789") == std::string::npos &&
        connection.size() < 10)
      e.connection = std::stoi(connection);
    return e;
  }

 private:
  // Starts the program listening at `listen` and reads its first line;
  // returns the port it listens on (0 when it does not).
  int launch(const std::string& listen) {
    std::vector<std::string> argv = {m_program, "--listen", listen, "--state-dir", m_state.path(),
                                     "--exit-on-stdin-eof"};
    argv.insert(argv.end(), m_arguments.begin(), m_arguments.end());
    {
      std::lock_guard<std::mutex> lock(m_input_mutex);
      m_child = std::make_unique<qor_test::piped_child>(
          argv, qor_test::piped_child::errors::shown, "", qor_test::piped_child::stdin_mode::writable);
    }
    const std::optional<std::string> first = m_child->read_line(std::chrono::seconds(20));
    const std::string prefix = "listening 127.0.0.1:";
    int port = 0;
    if (first && first->rfind(prefix, 0) == 0) port = std::stoi(first->substr(prefix.size()));
    EXPECT_GT(port, 0) << "first line: " << first.value_or("(none)");
    if (port > 0) m_port = port;
    m_reader = std::thread([this] { read_events(); });
    return port;
  }

  void read_events() {
    for (;;) {
      const std::optional<std::string> line = m_child->read_line(std::chrono::milliseconds(200));
      if (!line) {
        if (m_child->process().running()) continue;
        // The output may still hold lines written just before the end.
        if (const std::optional<std::string> last = m_child->read_line(std::chrono::milliseconds(0)))
          add(*last);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
        return;
      }
      add(*line);
    }
  }

  void add(const std::string& line) {
    std::optional<event> e = parse(line);
    if (!e) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(std::move(*e));
    m_changed.notify_all();
  }

  std::string m_program;
  std::vector<std::string> m_arguments;
  qor_test::temp_folder m_state;
  qor_test::temp_folder m_plugins;
  std::atomic<int> m_markers{0};
  std::unique_ptr<qor_test::piped_child> m_child;
  int m_port = 0;
  std::mutex m_input_mutex;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<event> m_events;
  bool m_ended = false;
  std::thread m_reader;
};

}  // namespace relay_test
