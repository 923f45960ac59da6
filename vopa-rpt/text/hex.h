#pragma once

#include <string>
#include <type_traits>

#include "base/hex_digits.h"

namespace riro {

// Two lower-case digits per byte.
std::string hexcode(const char* bytes, int length);
std::string hexcode(const std::string& bytes);
// The bytes of a value as they lie in memory (so an integer shows in the
// machine's byte order), two lower-case digits per byte.
template <class T>
std::string pod_hexcode(const T& value) {
  static_assert(std::is_trivially_copyable_v<T>, "only the bytes of a plain value mean something");
  return hexcode(reinterpret_cast<const char*>(&value), static_cast<int>(sizeof(T)));
}
// Decodes hexadecimal text in place (non-digits count as 0). An odd length
// throws the function exception "dehexcode" and leaves the text unchanged.
void dehexcode(std::string& text);

}  // namespace riro
