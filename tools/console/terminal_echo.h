#pragma once

#include <termios.h>

namespace qor_console {

// While it lives, a terminal at fd does not echo what is typed (a
// password); on anything that is not a terminal it does nothing. The
// terminal's settings come back when it goes.
class echo_off {
 public:
  explicit echo_off(int fd);
  ~echo_off();
  echo_off(const echo_off&) = delete;
  echo_off& operator=(const echo_off&) = delete;

 private:
  int m_fd;
  bool m_changed = false;
  termios m_saved{};
};

}  // namespace qor_console
