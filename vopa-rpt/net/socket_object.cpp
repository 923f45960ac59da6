#include "net/socket_object.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <set>
#include <vector>

#include "runtime/big_lock.h"
#include "log/errlog.h"

namespace vopa {
namespace {

// Guarded by the big lock. Never destroyed, so objects that outlive static
// destruction still find it.
std::set<socket*>& socket_objects() {
  static std::set<socket*>* const objects = new std::set<socket*>;
  return *objects;
}

}  // namespace

bool socket::g_nodelay = false;

socket::socket(int descriptor) : m_descriptor(descriptor) {
  big_lock_guard hold;
  socket_objects().insert(this);
}

socket::~socket() {
  big_lock_guard hold;
  socket_objects().erase(this);
}

void socket::set_tcp_no_delay(int descriptor, bool on) {
  const int value = on ? 1 : 0;
  if (::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0)
    throw get_socket_exception("set_nodelay", "setsockopt(TCP_NODELAY)");
}

void socket::set_nodelay(int descriptor) {
  if (g_nodelay) set_tcp_no_delay(descriptor, true);
}

void socket::socket_foreach(void (*fn)(int descriptor)) {
  big_lock_guard hold;
  // A call may end a socket object; walk a copy of the descriptors.
  std::vector<int> descriptors;
  for (const socket* object : socket_objects()) descriptors.push_back(object->m_descriptor);
  for (int descriptor : descriptors) {
    try {
      fn(descriptor);
    } catch (...) {
    }
  }
}

exception socket::get_socket_exception(const std::string& function, const char* call) {
  return get_socket_exception(function.c_str(), call);
}

exception socket::get_socket_exception(const char* function, const char* call) {
  const int error = errno;  // logging must not change the reported error
  exception e = exception::system_error(function, call);
  errlog("socket").log(0, "exception: " + e.description());
  errno = error;
  return e;
}

}  // namespace vopa
