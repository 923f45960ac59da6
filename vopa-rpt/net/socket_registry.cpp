#include "net/socket_registry.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "runtime/rec_mutex.h"
#include "runtime/runtime_hooks.h"

namespace vopa {
namespace {

// Recursive, because make_forbidden_socket calls make_socket while holding it.
struct registry {
  rec_mutex lock;
  std::set<int> forbidden;
};

// Never destroyed: plug-ins may create sockets through the host while the
// process exits.
registry& the_registry() {
  static registry* const r = new registry;
  return *r;
}

int plain_socket(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
}

int plain_close(int descriptor) { return ::close(descriptor); }

// A caller's creation function may not know the flags of plain_socket.
bool set_descriptor_flags(int descriptor) {
  const int fd_flags = ::fcntl(descriptor, F_GETFD);
  if (fd_flags < 0 || ::fcntl(descriptor, F_SETFD, fd_flags | FD_CLOEXEC) < 0) return false;
  const int fl_flags = ::fcntl(descriptor, F_GETFL);
  return fl_flags >= 0 && ::fcntl(descriptor, F_SETFL, fl_flags | O_NONBLOCK) >= 0;
}

// The forbidden descriptors that creation returned on the way to a usable
// one. They stay open until then, so that each new call returns a higher
// number; all are closed when the search ends, however it ends.
class held_descriptors {
 public:
  explicit held_descriptors(vopa_api_socket_close_fn close_fn) : m_close(close_fn) {}
  held_descriptors(const held_descriptors&) = delete;
  held_descriptors& operator=(const held_descriptors&) = delete;
  ~held_descriptors() {
    const int saved = errno;  // the caller reports the creation's errno
    for (int descriptor : m_held) m_close(descriptor);
    errno = saved;
  }

  void hold(int descriptor) {
    try {
      m_held.push_back(descriptor);
    } catch (...) {
      m_close(descriptor);
      throw;
    }
  }

 private:
  vopa_api_socket_close_fn m_close;
  std::vector<int> m_held;
};

}  // namespace

void init_make_socket() { the_registry(); }

int make_socket(int family, int type, int protocol, vopa_api_socket_create_fn create,
                vopa_api_socket_close_fn close_fn) {
  vopa_api_socket_create_fn creator = create ? create : plain_socket;
  vopa_api_socket_close_fn closer = close_fn ? close_fn : plain_close;
  if (x_make_socket3) return x_make_socket3(family, type, protocol, creator, closer);
  if (x_make_socket2) return x_make_socket2(family, type, protocol, creator);
  if (x_make_socket) return x_make_socket(family, type, protocol);

  registry& r = the_registry();
  rec_lock hold(r.lock);
  held_descriptors held(closer);
  for (;;) {
    const int descriptor = creator(family, type, protocol);
    if (descriptor < 0) return -1;
    if (!r.forbidden.count(descriptor)) {
      if (create && !set_descriptor_flags(descriptor)) {
        const int saved = errno;
        closer(descriptor);
        errno = saved;
        return -1;
      }
      return descriptor;
    }
    held.hold(descriptor);
  }
}

int make_forbidden_socket(int family, int type, int protocol, vopa_api_socket_create_fn create) {
  if (x_make_forbidden_socket2)
    return x_make_forbidden_socket2(family, type, protocol, create ? create : plain_socket);
  if (x_make_forbidden_socket) return x_make_forbidden_socket(family, type, protocol);

  registry& r = the_registry();
  rec_lock hold(r.lock);
  const int descriptor = make_socket(family, type, protocol, create, nullptr);
  if (descriptor < 0) return -1;
  try {
    r.forbidden.insert(descriptor);
  } catch (...) {
    ::close(descriptor);
    throw;
  }
  return descriptor;
}

void remove_forbidden_socket(int descriptor) {
  if (x_remove_forbidden_socket) return x_remove_forbidden_socket(descriptor);
  registry& r = the_registry();
  rec_lock hold(r.lock);
  r.forbidden.erase(descriptor);
}

void init_socket() {}

}  // namespace vopa
