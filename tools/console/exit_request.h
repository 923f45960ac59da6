#pragma once

#include <atomic>

namespace qor_console {

// The end of the program, asked for from any thread (a session callback, a
// posted job) and seen by the main loop through a descriptor it polls. The
// first request wins; later ones are dropped.
class exit_request {
 public:
  exit_request();
  ~exit_request();
  exit_request(const exit_request&) = delete;
  exit_request& operator=(const exit_request&) = delete;

  void request(int code);
  bool requested() const { return m_requested.load(); }
  int code() const { return m_code.load(); }
  // Readable once an exit was requested.
  int fd() const { return m_pipe[0]; }

 private:
  std::atomic<bool> m_requested{false};
  std::atomic<int> m_code{0};
  int m_pipe[2] = {-1, -1};
};

}  // namespace qor_console
