#pragma once

#include <map>
#include <string>

namespace standin {

// A message of a MUXV2 control channel 0: a vopa_packet whose command string
// is pushed last. The client sends "open" (bool tls, string service, long
// long channel), "ping" (payload), "connection-keys" (string key hash) and
// "ping-stealth" (nothing), the fields in push order before the command.
struct mux_control {
  std::string command;
  bool tls = false;
  std::string service;
  long long channel = 0;
  // The payload of "ping", the key hash of "connection-keys".
  std::string data;

  // Throws vopa::exception when the message does not decode; a command this
  // relay does not know decodes with only its name.
  static mux_control decode(std::string message);
};

// The messages the relay sends on channel 0, fields pushed before the
// command.
namespace mux_reply {
std::string pong(const std::string& payload);
std::string pong_stealth();
// "connection-keys" with the keys as a vopa_packet map of strings inside a
// string field.
std::string connection_keys(const std::map<std::string, std::string>& keys);
std::string connection_keys_cached();
std::string channel_error(long long channel, const std::string& text);
std::string channel_closed(long long channel);
}  // namespace mux_reply

// What the client sends, for the relay's tests and fuzzers.
namespace mux_request {
std::string open(bool tls, const std::string& service, long long channel);
std::string ping(const std::string& payload);
std::string connection_keys(const std::string& key_hash);
std::string ping_stealth();
}  // namespace mux_request

}  // namespace standin
