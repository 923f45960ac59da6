// /proc/net/dev text: any bytes give the interfaces' counters or none, and
// every interface has a name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net_dev.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto counters =
      platform::parse_net_dev(std::string(reinterpret_cast<const char*>(data), size));
  if (!counters) return 0;
  for (const auto& [name, bytes] : *counters) {
    if (name.empty() || name.find('\n') != std::string::npos) __builtin_trap();
  }
  return 0;
}
