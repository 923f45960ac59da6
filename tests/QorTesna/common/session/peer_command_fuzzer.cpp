// A sub-channel -1 buffer comes from the peer: whatever it holds, it is
// routed to exactly one place, the session's reading of it never throws,
// and its log text shows no more than the first word of a text command.
#include <cstddef>
#include <cstdint>
#include <string>

#include "session/peer_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string buffer(reinterpret_cast<const char*>(data), size);

  const qor_tesna::routed_command routed = qor_tesna::route_peer_command(buffer);
  switch (routed.route) {
    case qor_tesna::peer_route::handshake:
      if ("module_plugin_" + routed.payload != buffer) __builtin_trap();
      break;
    case qor_tesna::peer_route::desktop:
    case qor_tesna::peer_route::session:
      if (routed.payload != buffer) __builtin_trap();
      break;
    case qor_tesna::peer_route::sysinfo:
      if (routed.payload.size() >= buffer.size() || buffer.compare(0, routed.payload.size(), routed.payload) != 0)
        __builtin_trap();
      break;
  }

  (void)qor_tesna::classify_session_command(buffer);
  (void)qor_tesna::pop_string_map(buffer);

  const std::string shown = qor_tesna::peer_command_log_text(buffer);
  if (shown.rfind("<packet ", 0) != 0) {
    if (shown.find(' ') != std::string::npos || buffer.compare(0, shown.size(), shown) != 0) __builtin_trap();
  }

  for (long now : {0L, 1L, 86400L}) {
    const long seconds = qor_tesna::connection_seconds(buffer, now);
    if (seconds < 0 || seconds > now) __builtin_trap();
  }
  return 0;
}
