#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log/errlog.h"

// Collects every log line while it lives.
class log_capture {
 public:
  log_capture() {
    // Lines still queued from before belong to someone else.
    vopa::errlog::wait_for_flush();
    clear();
    vopa::errlog::set_logline_callback_all(&sink);
  }
  ~log_capture() {
    vopa::errlog::wait_for_flush();
    vopa::errlog::set_logline_callback_all(nullptr);
  }
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  static void clear() {
    std::lock_guard<std::mutex> hold(mutex());
    lines().clear();
  }
  // The lines so far that contain the text.
  std::vector<std::string> matching(const std::string& text) const {
    vopa::errlog::wait_for_flush();
    std::lock_guard<std::mutex> hold(mutex());
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  // The lines so far that end with the text.
  std::vector<std::string> ending(const std::string& text) const {
    vopa::errlog::wait_for_flush();
    std::lock_guard<std::mutex> hold(mutex());
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
      if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0)
        found.push_back(line);
    }
    return found;
  }

 private:
  // Never destroyed: the log writer's thread may still deliver a line
  // logged by a late thread while the process exits.
  static std::mutex& mutex() {
    static std::mutex* m = new std::mutex;
    return *m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string>* l = new std::vector<std::string>;
    return *l;
  }
  static void sink(const char* line, unsigned long length) {
    std::lock_guard<std::mutex> hold(mutex());
    lines().emplace_back(line, length);
  }
};
