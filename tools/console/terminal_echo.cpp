#include "tools/console/terminal_echo.h"

#include <unistd.h>

namespace qor_console {

echo_off::echo_off(int fd) : m_fd(fd) {
  if (!::isatty(fd) || ::tcgetattr(fd, &m_saved) != 0) return;
  termios quiet = m_saved;
  // The line end is still shown, so the prompt after it starts afresh.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  m_changed = ::tcsetattr(fd, TCSANOW, &quiet) == 0;
}

echo_off::~echo_off() {
  if (m_changed) ::tcsetattr(m_fd, TCSANOW, &m_saved);
}

}  // namespace qor_console
