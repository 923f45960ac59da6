#pragma once

#include <string>

namespace vopa {

// The local IPC endpoint through which the programs of the system give
// one-way commands to the privileged helper. The client side sends one
// message per connection and never waits for an answer:
//
//   8 bytes  payload length, unsigned 64-bit, host byte order
//   n bytes  payload
//
// The payload is a vopa_packet of two strings, the argument pushed before the
// command so that the helper pops the command first:
//
//   netbuf payload;
//   vopa_packet<std::string>::push(payload, restore_file);
//   vopa_packet<std::string>::push(payload, std::string("rnr_resign"));
//   vopa::ipc::sendCommand("qor_tesna_helper", payload.to_string(), nullptr);
class ipc {
 public:
  // Options of sendCommandEx, a bit set.
  using flags_t = unsigned;
  // Look for the socket in the user's home folder instead of the socket
  // folder (ipc/ipc_socket.h).
  static constexpr flags_t in_home_folder = 4;

  // Connects to the endpoint's socket, writes the length of message and then
  // message, and closes the connection. True only when both writes went out
  // whole and the close succeeded; any failure is logged under
  // "sendCommandEx" and gives false. Blocks the calling thread for the connect
  // and the writes; takes no lock. reply is left untouched: the helper never
  // answers.
  static bool sendCommandEx(const std::string& name, const std::string& message, flags_t flags,
                            std::string* reply);

  // sendCommandEx without flags: the socket in the socket folder.
  static bool sendCommand(const std::string& name, const std::string& message,
                          std::string* reply);
};

}  // namespace vopa
