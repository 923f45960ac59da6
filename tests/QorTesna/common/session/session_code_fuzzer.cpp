// The session code comes from the relay or the command line: whatever it
// holds, its number is that of its digits, or none when they are more than
// 19.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "session/session_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string code(reinterpret_cast<const char*>(data), size);
  std::string digits;
  for (char c : code)
    if (c >= '0' && c <= '9') digits += c;
  const std::optional<unsigned long long> number = qor_tesna::session_code_number(code);
  if (digits.size() > 19) {
    if (number) __builtin_trap();
    return 0;
  }
  if (!number) __builtin_trap();
  if (*number != (digits.empty() ? 0ULL : std::stoull(digits))) __builtin_trap();
  return 0;
}
