#pragma once

#include <string>

namespace desktop {

// The folders the encoder proxies of this process use. One process-wide
// value: the plug-in's entry (or a test) sets it; an empty field keeps its
// default.
struct proxy_folders {
  // Where the proxy process writes its log "jorm_stream.out". Default: the
  // socket folder.
  std::string log;
  // The private folder (0700, ours, no link) that holds the link's socket
  // files. Default: vopa::ipc2::private_socket_folder over the user's
  // private temporary folder.
  std::string sockets;
  // The folder of the launcher program "jorm_stream". Default: the folder of
  // the library (or program) this code is linked into.
  std::string launcher;
};

// Replaces the folders in use; empty fields fall back to their defaults.
void set_proxy_folders(const proxy_folders& folders);

// The folders in use, each field as set or its default. Throws
// vopa::exception when a default cannot be found or made private.
proxy_folders get_proxy_folders();

}  // namespace desktop
