#include "relay/programs_channel.h"

#include "base/exception.h"
#include "packet/packet.h"

namespace vopa {

std::string programs::proto() { return "PROGRAMS"; }

void programs::received(netbuf& packet, programsSink* sink) {
  if (!sink) throw exception::function("received");
  std::string command;
  vopa_packet<std::string>::pop(packet, command);
  // Every reply names its transfer right after the command.
  std::string id;
  vopa_packet<std::string>::pop(packet, id);
  if (command == "error") {
    std::string text;
    vopa_packet<std::string>::pop(packet, text);
    sink->error(id, text);
  } else if (command == "done") {
    sink->done(id);
  } else if (command == "start") {
    std::string text;
    unsigned long long size = 0;
    vopa_packet<std::string>::pop(packet, text);
    vopa_packet<unsigned long long>::pop(packet, size);
    // Older servers end the message here. Both extra fields are taken, or
    // neither: a tail that does not read whole counts as missing.
    std::string extra_text;
    unsigned long long extra_number = 0;
    try {
      std::string read_text;
      unsigned long long read_number = 0;
      vopa_packet<std::string>::pop(packet, read_text);
      vopa_packet<unsigned long long>::pop(packet, read_number);
      extra_text.swap(read_text);
      extra_number = read_number;
    } catch (const exception&) {
      // the optional tail is missing
    }
    sink->start(id, text, size, extra_text, extra_number);
  } else if (command == "data") {
    netbuf bytes;
    vopa_packet<netbuf>::pop(packet, bytes);
    sink->data(id, bytes);
  } else if (command == "cancelled") {
    sink->cancelled(id);
  }
}

}  // namespace vopa
