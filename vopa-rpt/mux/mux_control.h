#pragma once

#include <string>

#include "netbuf/netbuf.h"

namespace vopa {

// One message of the multiplexer's control channel 0: a vopa_packet whose
// command string is pushed last, its fields before it.
struct mux_control {
  enum class kind {
    channel_closed,          // channel
    channel_error,           // text, channel
    pong,                    // payload
    pong_stealth,            //
    connection_keys,         // payload: a vopa_packet map of strings
    connection_keys_cached,  //
    other,                   // command: a command this side does not handle
  };

  kind type = kind::other;
  std::string command;
  long long channel = 0;
  std::string text;
  netbuf payload;

  // Decodes one control payload. A message that does not decode throws the
  // packet decoder's vopa::exception; an unknown command is kind::other with
  // its fields left unread.
  static mux_control decode(const netbuf& message);

  // The messages this side sends: "open", "ping", "connection-keys" and
  // "ping-stealth".
  static netbuf open(bool tls, const std::string& service, long long channel);
  static netbuf ping(const netbuf& payload);
  static netbuf connection_keys(const std::string& key_hash);
  static netbuf ping_stealth();
};

}  // namespace vopa
