#pragma once

// The console controller qortesna-console as a process for tests: a home
// of its own (settings, pinned relay certificates, restore folder), its
// standard input open for commands, and its JSON lines collected by a thread
// of its own so that a test may wait for any of them while it drives others.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "json/element.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace console_test {

using namespace std::chrono_literals;

// Limits for lines that come within milliseconds on an idle machine; the
// sanitizer trees on a shared machine need far more.
constexpr std::chrono::milliseconds generous = 60s;

// A private home for console processes: HOME, and below it one temporary
// folder per process (its TMPDIR: trace.out and the per-instance folder).
// Processes that share a home share settings, pinned certificates and the
// restore folder ($HOME/.local/state/qortesna/restore), as the desk and the
// client of one user do, and as a client restarted after kill -9 must.
class console_home {
 public:
  const std::string& path() const { return m_folder.path(); }
  // The TMPDIR of the process labelled `label`, made 0700 when missing.
  std::string temp_of(const std::string& label) const {
    const std::string folder = m_folder.file("tmp-" + label);
    ::mkdir(folder.c_str(), 0700);
    return folder;
  }
  // That process's log.
  std::string trace_of(const std::string& label) const { return temp_of(label) + "/trace.out"; }
  std::string runtime_folder() const {
    const std::string folder = m_folder.file("run");
    ::mkdir(folder.c_str(), 0700);
    return folder;
  }
  std::string restore_folder() const { return path() + "/.local/state/qortesna/restore"; }

 private:
  qor_test::temp_folder m_folder;
};

// One line the console printed, and its JSON (null when it is none).
struct console_line {
  std::string text;
  qorjson::element json;

  // The text at a path of the JSON ("cb", "status.channel"), "" when none.
  std::string field(const std::string& path) const {
    const qorjson::element* e = json.c_get(path);
    if (!e) return "";
    if (const std::string* s = e->c_string()) return *s;
    if (const long long* n = e->c_number()) return std::to_string(*n);
    return "";
  }
  bool is_cb(const std::string& name) const { return field("cb") == name; }
};

class console_process {
 public:
  // Starts `program` (the path of qortesna-console) with the arguments, in
  // the home, its TMPDIR the folder labelled `label`. No keychain (no
  // session bus), no proxy from the environment, and the caches (downloaded
  // plug-in packages among them) below the home. `environment` adds
  // NAME=VALUE entries (a display for a client, say).
  console_process(const std::string& program, const std::vector<std::string>& arguments,
                  const console_home& home, const std::string& label,
                  const std::vector<std::string>& environment = {})
      : m_trace(home.trace_of(label)) {
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "-u", "DBUS_SESSION_BUS_ADDRESS",
                                     "-u", "XDG_STATE_HOME",
                                     "-u", "XDG_CONFIG_HOME",
                                     "-u", "XDG_CACHE_HOME",
                                     "-u", "http_proxy", "-u", "HTTP_PROXY",
                                     "-u", "https_proxy", "-u", "HTTPS_PROXY",
                                     "HOME=" + home.path(),
                                     "TMPDIR=" + home.temp_of(label),
                                     "XDG_RUNTIME_DIR=" + home.runtime_folder()};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    m_child = std::make_unique<qor_test::piped_child>(argv, qor_test::piped_child::errors::shown, "",
                                                      qor_test::piped_child::stdin_mode::writable);
    m_pid = m_child->process().pid();
    m_reader = std::thread([this] { read_lines(); });
  }

  ~console_process() {
    close_input();
    if (!wait_exit(10s)) kill();
    m_reader.join();
  }

  console_process(const console_process&) = delete;
  console_process& operator=(const console_process&) = delete;

  // Writes one command line; false when the program no longer reads them.
  bool send(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_input_mutex);
    return m_child->write_input(line + "\n");
  }
  void close_input() {
    std::lock_guard<std::mutex> lock(m_input_mutex);
    m_child->close_input();
  }

  // The nth line (from 1) that `match` takes; none after the limit or once
  // the output has ended without it.
  std::optional<console_line> wait_for(const std::function<bool(const console_line&)>& match,
                                       int nth = 1, std::chrono::milliseconds limit = generous) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      int seen = 0;
      for (const console_line& line : m_lines)
        if (match(line) && ++seen == nth) return line;
      if (m_ended || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      m_changed.wait_until(lock, deadline);
    }
  }
  // The nth {"cb":name,...} line.
  std::optional<console_line> wait_cb(const std::string& name, int nth = 1,
                                      std::chrono::milliseconds limit = generous) {
    return wait_for([&](const console_line& l) { return l.is_cb(name); }, nth, limit);
  }
  // The first line that has a member `key` after the nth-1 such lines.
  std::optional<console_line> wait_key(const std::string& key, int nth = 1,
                                       std::chrono::milliseconds limit = generous) {
    return wait_for([&](const console_line& l) { return l.json.c_get(key) != nullptr; }, nth, limit);
  }

  // Every line so far, and how many of them `match` takes.
  std::vector<console_line> lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  int count(const std::function<bool(const console_line&)>& match) const {
    int n = 0;
    for (const console_line& line : lines()) n += match(line);
    return n;
  }
  // The cb names of the lines so far, in order.
  std::vector<std::string> callbacks() const {
    std::vector<std::string> names;
    for (const console_line& line : lines())
      if (!line.field("cb").empty()) names.push_back(line.field("cb"));
    return names;
  }
  // All output so far, one line each, for failure messages.
  std::string transcript() const {
    std::string all;
    for (const console_line& line : lines()) all += line.text + "\n";
    return all;
  }

  // Waits up to limit for the program to exit (its output ended and the
  // process reaped).
  bool wait_exit(std::chrono::milliseconds limit = generous) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_reaped; });
  }
  // The exit code once the program has exited normally, else -1.
  int exit_code() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exit_code;
  }
  // "exit code N", "killed by signal N" or "running".
  std::string describe_end() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_end;
  }
  // Ends the program at once (SIGKILL to its process group), as a crash
  // would, and waits for it.
  void kill() {
    ::kill(-m_pid, SIGKILL);
    wait_exit(10s);
  }
  pid_t pid() const { return m_pid; }
  // The program's log.
  const std::string& trace_path() const { return m_trace; }

  // The line parsed; its JSON is null when the text is none.
  static console_line parse(const std::string& text) {
    console_line line;
    line.text = text;
    try {
      qorjson::element::parse_json(line.json, text.data(), static_cast<int>(text.size()));
    } catch (...) {
      line.json = qorjson::element();
    }
    return line;
  }

 private:
  // Only this thread touches the child's pipe for reading and its state.
  void read_lines() {
    for (;;) {
      std::optional<std::string> text = m_child->read_line(200ms);
      if (text) {
        add(*text);
        continue;
      }
      if (m_child->process().running()) continue;
      while ((text = m_child->read_line(0ms))) add(*text);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_exit_code = m_child->process().exit_code();
        m_end = m_child->process().describe_end();
        m_reaped = true;
      }
      m_changed.notify_all();
      return;
    }
  }
  void add(const std::string& text) {
    console_line line = parse(text);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(std::move(line));
    m_changed.notify_all();
  }

  std::string m_trace;
  std::unique_ptr<qor_test::piped_child> m_child;
  std::mutex m_input_mutex;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<console_line> m_lines;
  bool m_ended = false;
  bool m_reaped = false;
  int m_exit_code = -1;
  std::string m_end = "running";
  pid_t m_pid = -1;
  std::thread m_reader;
};

}  // namespace console_test
