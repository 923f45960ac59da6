/*
 * Opens and ends both kinds of endpoint. Each side checks the private folder before it uses the
 * socket path; the listening side then binds and starts a server thread, while the connecting side
 * checks the socket file, connects and checks the listener's user before it makes a link. A
 * vopa::exception on the way is logged, then turned into null or thrown, as the caller asked. A
 * started server is only signalled from here, never deleted.
 */
#include "ipc2/ipc2.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/exception.h"
#include "base/fmt.h"
#include "files/file_operations.h"
#include "ipc/ipc_socket.h"
#include "ipc2/peer_credentials.h"
#include "ipc2/pipe_server.h"
#include "ipc2/socket_folder.h"
#include "ipc2/socket_link.h"
#include "log/errlog.h"

namespace vopa::ipc2 {
namespace {

constexpr mode_t socket_mode = 0600;

void close_descriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

// Throws unless path is a socket file of ours; a link is not followed.
void check_socket_file(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    throw vopa::exception(vopa::format("%1%: %2%", path, vopa::system_error_string()));
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
    throw vopa::exception(vopa::format("%1% is not a socket of ours", path));
}

// Throws unless the process listening at the other end runs as our user.
void check_server(int fd, const std::string& path) {
  peer_credentials peer;
  if (!read_peer_credentials(fd, peer))
    throw vopa::exception(vopa::format("%1%: %2%", path, vopa::system_error_string()));
  if (peer.uid != ::geteuid())
    throw vopa::exception(vopa::format("%1% is served by user %2%", path, peer.uid));
}

// Makes the listening socket and its server; throws when either fails.
ipc2_pipe_server* listen_at(const std::string& folder, const std::string& name,
                            vopa::refc_obj<receiver> r) {
  if (!r) throw vopa::exception("ipc2 server without a receiver");
  // Comes before the socket is made, because whatever sits at the path is removed then, and that
  // may happen only in a folder of ours.
  check_private_folder(folder);
  std::string path;
  int fd = -1;
  if (!ipc_priv::init_ipc_socket(path, folder, name, true, fd, socket_mode)) {
    // Built before the descriptor is closed, since close can overwrite errno.
    const vopa::exception failure = vopa::exception::system_error("ipc2", "socket");
    close_descriptor(fd);
    throw failure;
  }
  ipc2_pipe_server* server = nullptr;
  try {
    server = new ipc2_pipe_server(path, fd, std::move(r));
  } catch (...) {
    // A constructor that throws runs no destructor, so the descriptor and the socket file are
    // still this function's to clean up.
    close_descriptor(fd);
    ::unlink(path.c_str());
    throw;
  }
  try {
    server->detach(vopa::thread::normal);
  } catch (...) {
    delete server;  // never started: closes its descriptors
    ::unlink(path.c_str());
    throw;
  }
  return server;
}

}  // namespace

ipc2_base::~ipc2_base() = default;

ipc2_pipe_server* create_server(const std::string& folder, const std::string& name,
                                vopa::refc_obj<receiver> r, bool throw_on_failure) {
  try {
    return listen_at(folder, name, std::move(r));
  } catch (const vopa::exception& e) {
    vopa::errlog("ipc2").log(
        0, vopa::format("cannot listen on %1%: %2%", ipc_priv::socket_path_in(folder, name),
                        e.description()));
    if (throw_on_failure) throw;
    return nullptr;
  }
}

void expect_peer(ipc2_pipe_server* server, pid_t pid) {
  if (server) server->expect_peer(pid);
}

ipc2_socket_link* connect(const std::string& folder, const std::string& name, int flags) {
  std::string reason;
  // Declared outside the try so that the failure path can close it; -1 means that no socket was
  // opened yet.
  int fd = -1;
  try {
    check_private_folder(folder);
    const std::string path = ipc_priv::socket_path_in(folder, name);
    check_socket_file(path);
    std::string connected;
    if (!ipc_priv::init_ipc_socket(connected, folder, name, false, fd, socket_mode))
      throw vopa::exception(vopa::system_error_string());
    // The file's owner does not tell which process is listening, so the user is checked again on
    // the connected descriptor.
    check_server(fd, path);
    return new ipc2_socket_link(path, fd);
  } catch (const vopa::exception& e) {
    reason = e.description();
  }
  close_descriptor(fd);
  vopa::errlog("ipcv2::connection").log(0, vopa::format("failed with error %1%", reason));
  // A bit test: flags of 2 or 3 throw, 0 or 1 give null.
  if (flags & connect_throw) throw vopa::exception::system_error("connection", "socket", reason);
  return nullptr;
}

bool send(ipc2_socket_link* link, const vopa::netbuf& payload, bool log_on_failure) {
  return link && link->send(payload, log_on_failure);
}

void close(ipc2_socket_link* link) {
  if (link) link->close();
}

void stop_server(ipc2_pipe_server* server) {
  if (server) server->stop();
}

void delete_socket_path(ipc2_socket_link* link) {
  if (!link) return;
  try {
    vopa::errlog("delete_socket_path").log(0, vopa::format("deleting sock %1%", link->path()));
    // An established connection no longer needs the name, so the link keeps working without the
    // file.
    vopa::delete_file(link->path());
  } catch (...) {
  }
}

void destroy(ipc2_base* endpoint) {
  // A running server ends on its own thread, which deletes it.
  if (auto* server = dynamic_cast<ipc2_pipe_server*>(endpoint)) {
    server->stop();
    return;
  }
  // A null endpoint gets here too, since dynamic_cast of null gives null, and deleting null does
  // nothing.
  delete endpoint;
}

}  // namespace vopa::ipc2
