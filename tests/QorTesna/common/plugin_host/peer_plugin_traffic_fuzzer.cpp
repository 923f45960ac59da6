// What a peer sends for plug-ins that have no socket yet: desktop and
// forwarded commands (a "fwd_cmd " packet naming its plug-in) and data on
// any sub-channel. Nothing crashes or lets an exception out, and the host
// never holds more than its caps: 32 plug-ins with at most 256 commands
// each, 64 sub-channels with at most 4 MiB each.
//
// The input is a row of events, each a kind byte, a length byte and that
// many payload bytes (fewer at the end); for data the first payload byte is
// also the sub-channel.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "netbuf/netbuf.h"
#include "plugin_host/plugins.h"
#include "support/fuzz/fuzz_runtime.h"

namespace {

using qor_tesna::plugin_v4::session_program_ifc_imp;

void check_caps(const session_program_ifc_imp& p) {
  vopa::rec_lock hold(p.mutex);
  if (p.command_backlog.size() > session_program_ifc_imp::command_backlog_names) __builtin_trap();
  for (const auto& [name, queued] : p.command_backlog)
    if (queued.size() > session_program_ifc_imp::command_backlog_per_name) __builtin_trap();
  if (p.channel_backlog.size() > session_program_ifc_imp::channel_backlog_channels) __builtin_trap();
  for (const auto& [number, kept] : p.channel_backlog) {
    std::size_t bytes = 0;
    for (const vopa::netbuf& b : kept) bytes += static_cast<std::size_t>(b.size());
    if (bytes > session_program_ifc_imp::channel_backlog_bytes || bytes != p.channel_backlog_size.at(number))
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qor_tesna::plugins manager;
  manager.init(nullptr, false);
  for (std::size_t at = 0; at + 1 < size;) {
    const std::uint8_t kind = data[at];
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::string payload(reinterpret_cast<const char*>(data) + at + 2, length);
    at += 2 + length;
    switch (kind % 3) {
      case 0:
        manager.forward_to_deskop(payload);
        break;
      case 1: {
        const int sub_channel = payload.empty() ? 0 : static_cast<signed char>(payload[0]);
        manager.received_channel(sub_channel, vopa::netbuf::from_string(payload));
        break;
      }
      default:
        manager.forward_to_sysinfo(payload);
        break;
    }
  }
  check_caps(*manager.program_ifc());
  return 0;
}
