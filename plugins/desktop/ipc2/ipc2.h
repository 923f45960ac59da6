#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "ipc2/ipc2_base.h"
#include "ipc2/pipe_server.h"
#include "ipc2/receiver.h"
#include "ipc2/socket_link.h"
#include "netbuf/netbuf.h"
#include "runtime/refc_obj.h"

// The local message link between two processes of the same user: length-
// framed messages over Unix-domain stream sockets in a folder only that user
// can enter. A conversation in both directions uses two sockets: each
// process listens on one named after itself and connects to the other's.
//
// A frame is the payload's length as an 8-byte signed integer in host byte
// order, then the payload. Lengths run from 1 to max_frame; a frame outside
// that range ends the connection.
namespace vopa::ipc2 {

// The largest payload of one frame.
constexpr std::size_t max_frame = std::size_t{64} << 20;

// Flags of connect.
constexpr int connect_throw = 2;  // throw vopa::exception on failure

// The folder for socket files: $XDG_RUNTIME_DIR/qortesna when
// XDG_RUNTIME_DIR names a folder of ours, else `fallback`. Created with mode
// 0700 when missing. Throws vopa::exception unless the result is a real
// folder (not a link), owned by this process's user, with mode exactly 0700.
std::string private_socket_folder(const std::string& fallback);

// Listens on folder + "/" + name + ".ipc" and serves it on a thread of its
// own, handing each whole message to r. The folder must pass the checks of
// private_socket_folder; whatever sits at the path is removed first, and the
// socket file is made with mode 0600. A connecting peer is served only when
// it runs as this process's user and its process id is the one given to
// expect_peer; a peer that connects before expect_peer was called waits for
// it up to 2 s and is refused after that. A refused peer is closed unread.
// On failure: null, or with throw_on_failure a vopa::exception.
ipc2_pipe_server* create_server(const std::string& folder, const std::string& name,
                                vopa::refc_obj<receiver> r, bool throw_on_failure);

// The process id of the one peer the server serves from now on.
void expect_peer(ipc2_pipe_server* server, pid_t pid);

// Connects to folder + "/" + name + ".ipc", which must be a socket file of
// ours in a folder that passes the checks of private_socket_folder, served by
// a process of our user. Null on failure (logged), or with connect_throw in
// flags a vopa::exception.
ipc2_socket_link* connect(const std::string& folder, const std::string& name, int flags);

// Writes one frame with payload. False, writing nothing, for an absent or
// closed link and for a payload of 0 or more than max_frame bytes; false
// when a write fails. With log_on_failure a failure is logged.
bool send(ipc2_socket_link* link, const vopa::netbuf& payload, bool log_on_failure);

// Ends the link's sending direction and closes it; later sends fail. Null is
// ignored.
void close(ipc2_socket_link* link);

// Makes the server's thread close its socket, remove its socket file (unless
// another server has bound that name since) and end; the server then deletes
// itself, so the caller must forget the pointer. A read loop running on the
// server's thread is not cut short: the stop takes effect once that
// connection has ended. Null is ignored.
void stop_server(ipc2_pipe_server* server);

// Removes the socket file the link connected to (the peer's), so that no
// file is left once both sides are connected. Failures are swallowed.
void delete_socket_path(ipc2_socket_link* link);

// Deletes a link, closing it first; a server is stopped as stop_server does
// and deletes itself. Null is ignored.
void destroy(ipc2_base* endpoint);

}  // namespace vopa::ipc2
