#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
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

  // `program`: the path of qortesna-relay; `arguments` come after the
  // listening address and the state folder.
  explicit standin_process(const std::string& program,
                           const std::vector<std::string>& arguments = {}) {
    qor_test::copy_relay_test_state(m_state.path());
    std::vector<std::string> argv = {program, "--listen", "127.0.0.1:0", "--state-dir",
                                     m_state.path(), "--exit-on-stdin-eof"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    m_child = std::make_unique<qor_test::piped_child>(argv, qor_test::piped_child::errors::shown,
                                                      "",
                                                      qor_test::piped_child::stdin_mode::writable);
    const std::optional<std::string> first = m_child->read_line(std::chrono::seconds(20));
    const std::string prefix = "listening 127.0.0.1:";
    if (first && first->rfind(prefix, 0) == 0) m_port = std::stoi(first->substr(prefix.size()));
    EXPECT_GT(m_port, 0) << "first line: " << first.value_or("(none)");
    m_reader = std::thread([this] { read_events(); });
  }

  ~standin_process() {
    command("quit");
    m_child->close_input();
    m_reader.join();
    m_child.reset();
  }

  standin_process(const standin_process&) = delete;
  standin_process& operator=(const standin_process&) = delete;

  int port() const { return m_port; }

  // Writes one knob line; false when the program no longer reads them.
  bool command(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_input_mutex);
    return m_child->write_input(line + "\n");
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
  // fields; none for a line of another form.
  static std::optional<event> parse(const std::string& line) {
    static const std::regex field_pattern("\"([a-z_]+)\":(\"([^\"]*)\"|(-?[0-9]+))");
    event e;
    e.line = line;
    for (std::sregex_iterator it(line.begin(), line.end(), field_pattern), end; it != end; ++it) {
      const std::string key = (*it)[1];
      const std::string value = (*it)[3].matched ? (*it)[3].str() : (*it)[4].str();
      e.fields[key] = value;
    }
    if (!e.fields.count("event")) return std::nullopt;
    e.name = e.fields["event"];
    if (e.fields.count("conn")) e.connection = std::stoi(e.fields["conn"]);
    return e;
  }

 private:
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

  qor_test::temp_folder m_state;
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
