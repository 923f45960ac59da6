#pragma once

#include <string>

#include "netbuf/netbuf.h"

namespace vopa {

// A named message as it travels: the arguments as the sender pushed them
// (packet/packet.h), then the name as a packet string, then a reserved int
// 0. The reader takes the reserved int and the name from the end; what is
// left are the arguments.
struct named_message {
  // One message must fit into one multiplexer frame.
  static constexpr int max_size = 16 * 1024 * 1024;

  std::string name;
  netbuf arguments;

  // Appends the name and the reserved 0 to `arguments`, which then is the
  // message. Throws the function exception "send", leaving `arguments`
  // unchanged, when the message would exceed max_size.
  static void encode(const std::string& name, netbuf& arguments);

  // Reads one received message; never throws. When the reserved int or the
  // name cannot be read, the name is empty and the arguments are the bytes
  // as they were before the field that failed.
  static named_message decode(const netbuf& message);
};

}  // namespace vopa
