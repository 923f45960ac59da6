/*
 * Wraps the socket registry's functions, which may throw, as plain calls that report failure by
 * return value. Each entry runs its registry call inside guarded() and passes null for a function
 * its own signature does not offer.
 */
#include "net/host_sockets.h"

#include <cerrno>

#include "net/socket_registry.h"

namespace vopa {
namespace {

// Calls f and turns any exception (a lock failure, lack of memory) into -1.
template <class F>
int guarded(F&& f) noexcept {
  // Everything must be caught here: guarded is noexcept, so an escaping exception would end the
  // process.
  try {
    return f();
  } catch (...) {
    // Set only for an exception; a result that f returns itself passes through with errno
    // untouched.
    errno = ENOMEM;
    return -1;
  }
}

}  // namespace

int host_make_socket(int family, int type, int protocol) {
  return guarded([&] { return make_socket(family, type, protocol, nullptr, nullptr); });
}

int host_make_forbidden_socket(int family, int type, int protocol) {
  return guarded([&] { return make_forbidden_socket(family, type, protocol, nullptr); });
}

void host_remove_forbidden_socket(int descriptor) {
  guarded([&] {
    remove_forbidden_socket(descriptor);
    // guarded needs an int result; it is ignored here, so a failure shows only in errno.
    return 0;
  });
}

int host_make_socket2(int family, int type, int protocol, vopa_api_socket_create_fn create) {
  return guarded([&] { return make_socket(family, type, protocol, create, nullptr); });
}

int host_make_forbidden_socket2(int family, int type, int protocol,
                                vopa_api_socket_create_fn create) {
  return guarded([&] { return make_forbidden_socket(family, type, protocol, create); });
}

int host_make_socket3(int family, int type, int protocol, vopa_api_socket_create_fn create,
                      vopa_api_socket_close_fn close_fn) {
  return guarded([&] { return make_socket(family, type, protocol, create, close_fn); });
}

}  // namespace vopa
