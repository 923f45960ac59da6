#pragma once

#include <string>

#include "base/exception.h"

namespace vopa {

// A socket object that takes part in the process-wide walk of socket_foreach:
// it registers its descriptor while it lives. It does not own the descriptor.
// The socket layer's TCP sockets are not socket objects; their no-delay comes
// from their own TCP settings.
class socket {
 public:
  explicit socket(int descriptor);
  ~socket();
  socket(const socket&) = delete;
  socket& operator=(const socket&) = delete;

  int descriptor() const { return m_descriptor; }

  // The program's default for no-delay on socket objects; false until the
  // main program's start-up sets it.
  static bool g_nodelay;

  // TCP_NODELAY on or off; a failure throws (and logs) the exception of
  // get_socket_exception("set_nodelay", "setsockopt(TCP_NODELAY)").
  static void set_tcp_no_delay(int descriptor, bool on);
  // set_tcp_no_delay(descriptor, true) when g_nodelay is set; else nothing.
  static void set_nodelay(int descriptor);

  // Calls fn with the descriptor of every socket object, in address order,
  // holding the big lock for the whole walk; exceptions of fn are dropped.
  static void socket_foreach(void (*fn)(int descriptor));

  // The system error for call in function (errno as it is now), logged as
  // "exception: <description>" under the area "socket". The caller throws it.
  static exception get_socket_exception(const std::string& function, const char* call);
  static exception get_socket_exception(const char* function, const char* call);

 private:
  int m_descriptor;
};

}  // namespace vopa
