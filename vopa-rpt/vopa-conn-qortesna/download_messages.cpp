/*
 * Encodes the two download requests and decodes the replies. Fields are pushed with the command
 * last, so read can pop the command first and choose by it which fields to pop next.
 */
#include "vopa-conn-qortesna/download_messages.h"

#include "packet/packet.h"

namespace vopa {

std::string downloadMessages::proto() { return "PLUGINS"; }

// The offset is pushed first and therefore popped last, after the command and the ticket.
netbuf downloadMessages::download(const std::string& ticket, unsigned long long offset) {
  netbuf message;
  vopa_packet<unsigned long long>::push(message, offset);
  vopa_packet<std::string>::push(message, ticket);
  vopa_packet<std::string>::push(message, "download");
  return message;
}

netbuf downloadMessages::cancel(const std::string& ticket) {
  netbuf message;
  vopa_packet<std::string>::push(message, ticket);
  vopa_packet<std::string>::push(message, "cancel");
  return message;
}

// For an unknown command no branch runs, and the result keeps kind::unknown with empty fields.
downloadMessages::reply downloadMessages::read(netbuf message) {
  reply result;
  std::string command;
  vopa_packet<std::string>::pop(message, command);
  if (command == "pkt") {
    result.what = reply::kind::pkt;
    vopa_packet<std::string>::pop(message, result.ticket);
    vopa_packet<netbuf>::pop(message, result.data);
  } else if (command == "error") {
    result.what = reply::kind::error;
    vopa_packet<std::string>::pop(message, result.ticket);
    vopa_packet<std::string>::pop(message, result.text);
  } else if (command == "complete") {
    result.what = reply::kind::complete;
    vopa_packet<std::string>::pop(message, result.ticket);
  }
  return result;
}

}  // namespace vopa
