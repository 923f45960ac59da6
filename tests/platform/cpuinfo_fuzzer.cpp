// /proc/cpuinfo text: any bytes give a model, whose name is one trimmed
// line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cpuinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const platform::cpu_model model =
      platform::parse_cpuinfo(std::string(reinterpret_cast<const char*>(data), size));
  if (model.name.find('\n') != std::string::npos) __builtin_trap();
  return 0;
}
