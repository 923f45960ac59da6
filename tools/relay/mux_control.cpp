/*
 * Translates control messages to and from packed bytes. Fields pop in the reverse of the order
 * they were pushed, so the command, pushed last, comes out first and tells decode which fields to
 * take next. A builder and the branch that reads its message, such as mux_request::open and the
 * "open" case, must change together.
 */
#include "tools/relay/mux_control.h"
#include "tools/relay/packet_fields.h"

#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace standin {
namespace {

std::string command_only(const char* command) {
  std::string message;
  // Made a std::string so that what is pushed has the type decode pops.
  push(message, std::string(command));
  return message;
}

}  // namespace

// The message is taken by value because the pops consume it.
mux_control mux_control::decode(std::string message) {
  mux_control control;
  control.command = pop<std::string>(message);
  if (control.command == "open") {
    // The mirror of mux_request::open: open(true, "x", 5) comes back as "open", 5, "x", true.
    control.channel = pop<long long>(message);
    control.service = pop<std::string>(message);
    control.tls = pop<bool>(message);
  } else if (control.command == "ping" || control.command == "connection-keys") {
    control.data = pop<std::string>(message);
  }
  // Bytes left after the known fields are not looked at.
  return control;
}

namespace mux_reply {

std::string pong(const std::string& payload) {
  std::string message;
  push(message, payload);
  push(message, std::string("pong"));
  return message;
}

std::string pong_stealth() { return command_only("pong-stealth"); }

std::string connection_keys(const std::map<std::string, std::string>& keys) {
  std::string packed;
  // The map gets a string of its own, so the reader pops one string and then unpacks the map from
  // that.
  push(packed, keys);
  std::string message;
  push(message, packed);
  push(message, std::string("connection-keys"));
  return message;
}

std::string connection_keys_cached() { return command_only("connection-keys-cached"); }

std::string channel_error(long long channel, const std::string& text) {
  std::string message;
  push(message, text);
  // The number is pushed after the text, so a reader learns the channel before the reason.
  push(message, channel);
  push(message, std::string("channel-error"));
  return message;
}

std::string channel_closed(long long channel) {
  std::string message;
  push(message, channel);
  push(message, std::string("channel-closed"));
  return message;
}

}  // namespace mux_reply

namespace mux_request {

std::string open(bool tls, const std::string& service, long long channel) {
  std::string message;
  push(message, tls);
  push(message, service);
  push(message, channel);
  push(message, std::string("open"));
  return message;
}

std::string ping(const std::string& payload) {
  std::string message;
  push(message, payload);
  push(message, std::string("ping"));
  return message;
}

std::string connection_keys(const std::string& key_hash) {
  std::string message;
  push(message, key_hash);
  push(message, std::string("connection-keys"));
  return message;
}

std::string ping_stealth() { return command_only("ping-stealth"); }

}  // namespace mux_request

}  // namespace standin
