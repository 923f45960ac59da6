#pragma once

#include <sys/types.h>

#include <string>

// The local IPC socket: a Unix-domain stream socket in the file system through
// which the programs of the system reach the privileged helper. Both sides
// build the socket's path and make the socket here, so the client and the
// helper's server always meet at the same file.
namespace ipc_priv {

// Where an endpoint's socket file lives: the socket folder, or the user's
// home folder (vopa::user_dir) when in_home is set, followed by
// "/" + name + ".ipc". The helper program serves its endpoints at the same
// paths, so this is the one place that decides where the socket lives. Throws
// vopa::exception when in_home is set and the home folder is unknown.
std::string socket_path(const std::string& name, bool in_home);

// The socket file of endpoint name in folder: folder + "/" + name + ".ipc".
std::string socket_path_in(const std::string& folder, const std::string& name);

// The folder of socket files that are not in the home folder: "/tmp" unless a
// test has pointed it elsewhere.
std::string socket_folder();

// Points socket_folder() at another folder, so that a test can run its own
// endpoints without touching /tmp; an empty folder restores "/tmp".
void set_socket_folder(const std::string& folder);

// Builds path with socket_path and makes a Unix stream socket through the
// socket registry, stored in fd (fd is left alone when none could be made).
// The socket is switched to blocking mode. A client connects to path; a
// server removes any file at path, binds, listens with a backlog of 20 and
// gives the file the permissions 0660 when group_only is set, else 0666.
// Returns whether every step succeeded (errno tells why not). The caller
// closes fd whenever it was set.
//
// A path longer than the socket address's path field throws vopa::exception
// before any socket is made: a cut path could name another endpoint's socket.
bool init_ipc_socket(std::string& path, const std::string& name, bool server, int& fd,
                     bool group_only, bool in_home);

// As above with the socket file in the given folder (socket_path_in), and a
// server's file given exactly the permissions in mode. The socket carries
// the permissions before it is bound, so the file is never wider than mode,
// whatever the process's file mode mask.
bool init_ipc_socket(std::string& path, const std::string& folder, const std::string& name,
                     bool server, int& fd, mode_t mode);

}  // namespace ipc_priv
