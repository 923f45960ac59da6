#pragma once

#include <string>

#include "netbuf/netbuf.h"

namespace vopa {

// Receives a program transfer, one call per message; `id` names the
// transfer. A transfer is start, data in order and done; error or cancelled
// end it instead.
class programsSink {
 public:
  virtual ~programsSink() = default;
  virtual void error(std::string id, std::string text) = 0;
  virtual void done(std::string id) = 0;
  // `extra_text` and `extra_number` are empty and 0 from servers that do
  // not send them.
  virtual void start(std::string id, std::string text, unsigned long long size,
                     std::string extra_text, unsigned long long extra_number) = 0;
  virtual void data(std::string id, const netbuf& bytes) = 0;
  virtual void cancelled(std::string id) = 0;
};

// The program download service. The client sends nothing on it: the server
// sends the program there when asked by "start-boot" on the program query
// service (programs_list_channel.h). Each message is one packet
// (packet/packet.h) whose command string is pushed last.
class programs {
 public:
  // The relay service the channel is opened under.
  static std::string proto();

  // Decodes one server message and calls the matching sink operation;
  // other commands are ignored. A malformed packet throws the packet
  // reader's exception, except that a "start" may end after its size; a
  // null sink throws the function exception "received".
  static void received(netbuf& packet, programsSink* sink);
};

}  // namespace vopa
