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
  const char byte = 1;
  // One byte into an empty pipe cannot block or come short.
  [[maybe_unused]] const ssize_t written = ::write(m_pipe[1], &byte, 1);
}

}  // namespace qor_console
