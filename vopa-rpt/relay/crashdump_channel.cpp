/*
 * Builds the two requests of the crash-dump upload and turns the server's replies into sink calls.
 * An offer goes out first; its reply supplies the ids under which send_crashdump sends the files.
 * Fields are pushed in reverse of the order they are read, so the command comes out first.
 */
#include "relay/crashdump_channel.h"

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace vopa {

std::string crashdumpChannel::proto() { return "CRASHDUMPS"; }

netbuf crashdumpChannel::accept_crashdumps(
    const std::vector<std::map<std::string, std::string>>& files, const netbuf& small_information) {
  netbuf message;
  // Being pushed first, this optional part lies behind all other fields, and leaving it out does
  // not shift them.
  if (!small_information.empty()) vopa_packet<netbuf>::push(message, small_information);
  vopa_packet<std::vector<std::map<std::string, std::string>>>::push(message, files);
  vopa_packet<std::string>::push(message, "accept_crashdumps");
  return message;
}

netbuf crashdumpChannel::send_crashdump(const unsigned long long& id, const netbuf& data) {
  netbuf message;
  vopa_packet<netbuf>::push(message, data);
  vopa_packet<unsigned long long>::push(message, id);
  vopa_packet<std::string>::push(message, "send_crashdump");
  return message;
}

void crashdumpChannel::received(netbuf& packet, crashdumpChannelSink* sink) {
  if (!sink) throw exception::function("received");
  std::string command;
  vopa_packet<std::string>::pop(packet, command);
  // Every reply carries a number right after its command.
  unsigned long long value = 0;
  vopa_packet<unsigned long long>::pop(packet, value);
  if (command == "crashdump_received") {
    sink->crashdump_received(value);
  } else if (command == "crashdump_error") {
    sink->crashdump_error(value);
  } else if (command == "accept_crashdumps") {
    std::vector<unsigned long long> accepted;
    vopa_packet<std::vector<unsigned long long>>::pop(packet, accepted);
    // If two files were offered and accepted is {0, 7}, only the second is wanted, to be sent with
    // id 7.
    sink->accept_crashdumps(value, accepted);
  }
}

}  // namespace vopa
