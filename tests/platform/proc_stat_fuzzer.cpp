// /proc/stat text: any bytes give a map of processors, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/proc_stat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::parse_proc_stat(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
