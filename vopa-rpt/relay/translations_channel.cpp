/*
 * Builds the download request and turns each reply into one call on the sink. Both directions put
 * the command at the end with the id next to it, so received can pop those two before choosing the
 * remaining field.
 */
#include "relay/translations_channel.h"

#include "base/exception.h"
#include "packet/packet.h"

namespace vopa {

std::string translations::proto() { return "TRANSLATIONS"; }

netbuf translations::download(unsigned long long id, std::string module, std::string program,
                              std::string plugin, std::string tver, std::string seq) {
  netbuf message;
  vopa_packet<std::string>::push(message, seq);
  vopa_packet<std::string>::push(message, tver);
  vopa_packet<std::string>::push(message, plugin);
  vopa_packet<std::string>::push(message, program);
  vopa_packet<std::string>::push(message, module);
  vopa_packet<unsigned long long>::push(message, id);
  vopa_packet<std::string>::push(message, "download");
  return message;
}

void translations::received(netbuf& packet, translations* sink) {
  if (!sink) throw exception::function("received");
  std::string command;
  vopa_packet<std::string>::pop(packet, command);
  // Unknown commands return before the id is popped, so one that carries no id is ignored instead
  // of throwing.
  if (command != "start" && command != "data" && command != "done" && command != "error") return;
  unsigned long long id = 0;
  vopa_packet<unsigned long long>::pop(packet, id);
  if (command == "start") {
    unsigned long long size = 0;
    vopa_packet<unsigned long long>::pop(packet, size);
    sink->start(id, size);
  } else if (command == "data") {
    netbuf bytes;
    vopa_packet<netbuf>::pop(packet, bytes);
    sink->data(id, bytes);
  } else if (command == "done") {
    sink->done(id);
  } else {
    // Only "error" gets here, because of the check above; a new command needs adding there and a
    // branch of its own.
    std::string text;
    vopa_packet<std::string>::pop(packet, text);
    sink->error(id, text);
  }
}

}  // namespace vopa
