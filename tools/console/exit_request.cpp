#include "tools/console/exit_request.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/exception.h"

namespace qor_console {

exit_request::exit_request() {
  if (::pipe2(m_pipe, O_CLOEXEC) != 0) throw vopa::exception::system_error("exit_request", "pipe2");
}

exit_request::~exit_request() {
  ::close(m_pipe[0]);
  ::close(m_pipe[1]);
}

void exit_request::request(int code) {
  bool expected = false;
  if (!m_requested.compare_exchange_strong(expected, true)) return;
  m_code = code;
  wake();
}

void exit_request::session_ended() {
  bool expected = false;
  if (m_session_ended.compare_exchange_strong(expected, true)) wake();
}

void exit_request::drain() {
  char bytes[2];
  // Called when the pipe is readable: at least one byte waits, so this does
  // not block.
  [[maybe_unused]] const ssize_t taken = ::read(m_pipe[0], bytes, sizeof bytes);
}

void exit_request::wake() {
  // At most two bytes ever go into the pipe: a write cannot block or come
  // short.
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_pipe[1], &byte, 1);
}

}  // namespace qor_console
