#pragma once

#include <string>

namespace desktop {

// The last value of every message between the plug-in and its encoder
// proxy: what the message is for. Some tags serve both directions with
// different meanings (the comments say plug-in -> proxy / proxy -> plug-in).
enum class proxy_tag : int {
  check_in = 1,           // both: the sender's process id; then a keep-alive every second
  log_line = 2,           // proxy -> plug-in: one line of the proxy's log
  start = 5,              // plug-in -> proxy: encoder start
  stream_bytes = 10,      // both: raw stream bytes (received / send)
  stop = 20,              // plug-in -> proxy: the stream ended
  disconnect = 21,        // proxy -> plug-in: the encoder closed its transport
  settings = 30,          // plug-in -> proxy: encoder settings / proxy -> plug-in: user_active
  reserved = 40,          // proxy -> plug-in
  black_screen_end = 41,  // proxy -> plug-in: 64-bit result
  local_whiteboard = 50,  // plug-in -> proxy: one byte
  driver_up = 51,         // proxy -> plug-in: desktop driver id
};

// The tag as send-failure lines name it: "buf", "broken", "disconnect" and
// "setting" for 10, 20, 21 and 30, the decimal number for any other.
std::string tag_name(int tag);

}  // namespace desktop
