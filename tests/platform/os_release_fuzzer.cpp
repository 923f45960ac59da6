// An os-release file: the first line names the key to look up, the rest is
// the file. Any bytes give a value or "", and a value is always found on
// one line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os_release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t end = input.find('\n');
  if (end == std::string::npos) return 0;
  const std::string key = input.substr(0, end);
  const std::string text = input.substr(end + 1);
  for (const std::string& name : {key, std::string("ID"), std::string("PRETTY_NAME")}) {
    if (platform::os_release_field(text, name).find('\n') != std::string::npos) __builtin_trap();
  }
  return 0;
}
