#pragma once

#include "runtime/vopa_api.h"

// Creation of socket descriptors through one registry per process. The
// registry can keep descriptor numbers out of use ("forbidden" numbers): a
// number handed out by make_forbidden_socket is never returned by make_socket
// until remove_forbidden_socket releases it, even after its socket has been
// closed.
//
// A plug-in's copy of the runtime bound to a host (base/runtime_hooks.h)
// forwards all three calls to the host's registry, so one set of forbidden
// numbers serves the whole process.
//
// Every descriptor made with the default creation function is close-on-exec
// and non-blocking (SOCK_CLOEXEC | SOCK_NONBLOCK); one made by a caller's
// creation function gets both flags set right after it is made. A caller that
// needs a blocking socket switches it with fd_utils::set_nonblocking.
namespace vopa {

// Creates the registry. Start-up calls it; the registry is also made on first
// use, so a call before start-up is safe. Never fails but for lack of memory.
void init_make_socket();

// A new descriptor whose number is not forbidden, or -1 when creation fails
// (errno tells why). create replaces socket() and close_fn replaces close()
// when not null; close_fn closes the forbidden numbers that creation handed
// out on the way to a usable one.
int make_socket(int family, int type, int protocol, vopa_api_socket_create_fn create = nullptr,
                vopa_api_socket_close_fn close_fn = nullptr);

// As make_socket; the number of the new descriptor becomes forbidden until
// remove_forbidden_socket releases it. -1 when creation fails.
int make_forbidden_socket(int family, int type, int protocol,
                          vopa_api_socket_create_fn create = nullptr);

// Releases a forbidden number; unknown numbers are ignored. Closing the
// descriptor is the caller's business.
void remove_forbidden_socket(int descriptor);

// The socket layer's module initialiser; there is nothing to set up.
void init_socket();

}  // namespace vopa
