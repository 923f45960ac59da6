// /proc/meminfo text: any bytes give the figures or none, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/meminfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::parse_meminfo(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
