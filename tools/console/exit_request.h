#pragma once

#include <atomic>

namespace qor_console {

// The end of the program, asked for from any thread (a session callback,
// the session's destruction) and seen by the main loop through a descriptor
// it polls. The first request wins; later ones are dropped.
//
// A session that has ended first says so (session_ended): the main loop then
// lets its handle go, so that the session is destroyed once its last posted
// work (the results posting) is done, and its destruction asks for the end.
class exit_request {
 public:
  exit_request();
  // Closes the pipe: only once no thread can report any more.
  ~exit_request();
  exit_request(const exit_request&) = delete;
  exit_request& operator=(const exit_request&) = delete;

  void request(int code);
  bool requested() const { return m_requested.load(); }
  void session_ended();
  bool is_session_ended() const { return m_session_ended.load(); }
  int code() const { return m_code.load(); }
  // Readable once an exit was requested or the session ended, until
  // drain() takes what made it so.
  int fd() const { return m_pipe[0]; }
  void drain();

 private:
  void wake();

  std::atomic<bool> m_requested{false};
  std::atomic<bool> m_session_ended{false};
  std::atomic<int> m_code{0};
  int m_pipe[2] = {-1, -1};
};

}  // namespace qor_console
