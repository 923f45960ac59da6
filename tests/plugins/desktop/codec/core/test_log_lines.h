#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log/errlog.h"

namespace jorm_test {

// Collects every log line ("area: text") while it exists.
class log_lines {
 public:
  log_lines() {
    std::lock_guard<std::mutex> hold(lock());
    lines().clear();
    vopa::errlog::set_logline_callback_all(&take);
  }
  ~log_lines() {
    vopa::errlog::wait_for_flush();
    vopa::errlog::set_logline_callback_all(nullptr);
  }
  log_lines(const log_lines&) = delete;
  log_lines& operator=(const log_lines&) = delete;

  // The lines written so far, after waiting for the writer.
  std::vector<std::string> written() const {
    vopa::errlog::wait_for_flush();
    std::lock_guard<std::mutex> hold(lock());
    return lines();
  }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  static void take(const char* line, unsigned long length) {
    std::lock_guard<std::mutex> hold(lock());
    lines().emplace_back(line, length);
  }
};

}  // namespace jorm_test
