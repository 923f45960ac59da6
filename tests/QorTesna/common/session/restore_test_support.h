#pragma once

#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include "log/errlog.h"
#include "session/session.h"
#include "session_test_support.h"
#include "support/test_files.h"

namespace qor_restore_test {

// A home of its own for the test, so the restore folder is the test's:
// HOME and XDG_STATE_HOME point into a fresh temporary folder.
class private_home {
 public:
  private_home() {
    ::setenv("HOME", m_home.path().c_str(), 1);
    ::setenv("XDG_STATE_HOME", state().c_str(), 1);
  }
  std::string state() const { return m_home.file("state"); }
  std::string folder() const { return state() + "/qortesna/restore"; }
  std::string file(const std::string& name) const { return m_home.file(name); }
  const std::string& path() const { return m_home.path(); }

 private:
  qor_test::temp_folder m_home;
};

// The recording controller with the restore file's protected parts in reach.
class restore_controller : public qor_session_test::recording_controller {
 public:
  using qor_session_test::recording_controller::recording_controller;
  using qor_tesna::session::connect_file_clear;
  qor_tesna::session_lock_wait& lock_wait() { return m_lock_wait; }
};

inline vopa::object<restore_controller> make_restore_controller() {
  qor_session_test::started();
  vopa::object<restore_controller> c(new restore_controller());
  c->init(qor_session_test::fresh_config(), {});
  return c;
}

// Every log line written while it lives, as "<area>: <text>".
class log_lines {
 public:
  log_lines() { vopa::errlog::set_logline_callback_all(&capture); }
  ~log_lines() {
    vopa::errlog::wait_for_flush();
    vopa::errlog::set_logline_callback_all(nullptr);
    std::lock_guard<std::mutex> lock(mutex());
    lines().clear();
  }
  log_lines(const log_lines&) = delete;
  log_lines& operator=(const log_lines&) = delete;

  // Lines that end with text.
  std::vector<std::string> ending(const std::string& text) const {
    vopa::errlog::wait_for_flush();
    std::lock_guard<std::mutex> lock(mutex());
    std::vector<std::string> found;
    for (const std::string& line : lines())
      if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0)
        found.push_back(line);
    return found;
  }
  // Lines that hold text.
  std::vector<std::string> holding(const std::string& text) const {
    vopa::errlog::wait_for_flush();
    std::lock_guard<std::mutex> lock(mutex());
    std::vector<std::string> found;
    for (const std::string& line : lines())
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  static void capture(const char* line, unsigned long length) {
    std::lock_guard<std::mutex> lock(mutex());
    lines().emplace_back(line, length);
  }
};

}  // namespace qor_restore_test
