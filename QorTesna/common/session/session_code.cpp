/*
 * Reads a session code in one pass, skipping separators and building the number digit by digit.
 */
#include "session/session_code.h"

namespace qor_tesna {

std::optional<unsigned long long> session_code_number(std::string_view code) {
  constexpr int max_digits = 19;  // every 19-digit number fits in 64 bits
  unsigned long long value = 0;
  int digits = 0;
  for (char c : code) {
    if (c < '0' || c > '9') continue;
    // Checked before the multiplication, so value cannot wrap; leading zeros count as digits too.
    if (++digits > max_digits) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace qor_tesna
