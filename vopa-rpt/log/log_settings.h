#pragma once

#include <mutex>
#include <string>

namespace vopa {

// The log settings of this module, all starting with their defaults.
struct log_config {
  std::string path;  // the log file; none while empty
  bool to_stderr = true;
  // Line sinks; while either is set, lines go to the sinks only.
  void (*sink)(const char*, unsigned long) = nullptr;
  void (*sink_nul)(const char*) = nullptr;
  unsigned long long cut_limit = 0;  // bytes; 0 is off
  unsigned long long rotate_size = 0;  // bytes; rotation is off while it or the count is 0
  int rotate_count = 0;

  bool has_sink() const { return sink || sink_nul; }
};

// The module's one set of log settings. Any thread may change them while the
// writer runs; the writer takes one consistent copy per batch.
class log_settings {
 public:
  // Never destroyed: the writer thread may still read it while the process exits.
  static log_settings& module();

  log_config snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config;
  }

  template <class Change>
  void update(Change change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    change(m_config);
  }

 private:
  log_settings() = default;

  mutable std::mutex m_mutex;
  log_config m_config;
};

}  // namespace vopa
