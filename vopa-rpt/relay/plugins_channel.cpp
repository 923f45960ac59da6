/*
 * Encodes download requests and dispatches the replies to the sink by command. The id sent with a
 * request comes back in its replies, which lets one sink tell several downloads apart.
 */
#include "relay/plugins_channel.h"

#include "base/exception.h"
#include "packet/packet.h"

namespace vopa {

std::string plugins::proto() { return "PLUGINS2"; }

netbuf plugins::download(unsigned long long id, const std::string& uniq, unsigned long long offset) {
  netbuf message;
  vopa_packet<unsigned long long>::push(message, offset);
  vopa_packet<std::string>::push(message, uniq);
  vopa_packet<unsigned long long>::push(message, id);
  vopa_packet<std::string>::push(message, "download");
  return message;
}

void plugins::received(netbuf& packet, plugins* sink) {
  if (!sink) throw exception::function("received");
  std::string command;
  vopa_packet<std::string>::pop(packet, command);
  // Unknown commands leave before the id is popped, so a message without one is ignored instead of
  // failing in the packet reader.
  if (command != "pkt" && command != "complete" && command != "error") return;
  unsigned long long id = 0;
  vopa_packet<unsigned long long>::pop(packet, id);
  if (command == "pkt") {
    netbuf bytes;
    vopa_packet<netbuf>::pop(packet, bytes);
    sink->pkt(id, bytes);
  } else if (command == "complete") {
    sink->complete(id);
  } else {
    std::string text;
    vopa_packet<std::string>::pop(packet, text);
    sink->error(id, text);
  }
}

}  // namespace vopa
