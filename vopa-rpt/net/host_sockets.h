#pragma once

#include "runtime/vopa_api.h"

// The socket entries of the host function table (base/vopa_api.h): thin
// adapters from the table's plain signatures to the socket registry
// (net/socket_registry.h), so that a plug-in's copy bound to this host
// creates its sockets through this module's registry. Their signatures are
// those of the entries, so the table may point at them directly. No
// exception crosses the module boundary: a failure gives -1 (or nothing).
namespace vopa {

// Entry 8: make_socket with the system's socket() and close().
int host_make_socket(int family, int type, int protocol);
// Entry 9: make_forbidden_socket with the system's socket().
int host_make_forbidden_socket(int family, int type, int protocol);
// Entry 10: remove_forbidden_socket.
void host_remove_forbidden_socket(int descriptor);
// Entry 16: make_socket with the given creation function.
int host_make_socket2(int family, int type, int protocol, vopa_api_socket_create_fn create);
// Entry 17: make_forbidden_socket with the given creation function.
int host_make_forbidden_socket2(int family, int type, int protocol,
                                vopa_api_socket_create_fn create);
// Entry 18: make_socket with the given creation and close functions.
int host_make_socket3(int family, int type, int protocol, vopa_api_socket_create_fn create,
                      vopa_api_socket_close_fn close_fn);

}  // namespace vopa
