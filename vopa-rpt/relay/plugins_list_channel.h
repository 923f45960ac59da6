#pragma once

#include <map>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"

namespace vopa {

// The plug-in list service: asks which plug-ins the server has for this
// program and platform. The class is its own reply sink. Each message is
// one packet (packet/packet.h) whose command string is pushed last.
class plugins_list {
 public:
  virtual ~plugins_list() = default;
  // The server's list: one map per plug-in, with "size" (decimal bytes),
  // "file_name" and "uniq" (the name it is downloaded under).
  virtual void list_received(const std::vector<std::map<std::string, std::string>>& entries) = 0;

  // The relay service the channel is opened under.
  static std::string proto();

  // Asks for the list; the platform and the OS flavour are this system's.
  static netbuf list(const std::string& module, const std::string& plugin_interface,
                     const std::string& language, const std::string& country);

  // Decodes one server message: "list" reaches list_received, other
  // commands are ignored. A malformed packet throws the packet reader's
  // exception; a null sink throws the function exception "received".
  static void received(netbuf& packet, plugins_list* sink);
};

}  // namespace vopa
