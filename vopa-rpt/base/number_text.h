#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

// Numbers to text and back.
namespace vopa {

// Reads a T the way stream extraction does from a value that starts at zero:
// leading white space is skipped and reading stops at the first character
// that cannot continue the number. A text that does not begin with a number
// gives 0. Never throws.
template <class T>
T destringify(const std::string& text) {
  T value{};
  std::istringstream in(text);
  in >> value;
  return value;
}

inline int atoi(const std::string& text) { return destringify<int>(text); }

// Reads the decimal number at the start of text as a "%lld" scan conversion
// does (leading white space and a sign allowed, reading stops at the first
// character that is not a digit), without its undefined behaviour on
// overflow: a number outside the long long range is no number. False, value
// unchanged, when there is no number.
bool scan_decimal(const std::string& text, long long& value);

namespace number_text_detail {
// The digits of value in base 8 or 16 (lower case, no prefix).
std::string unsigned_digits(unsigned long long value, int base);
}  // namespace number_text_detail

// value in base 8, 10 or 16 (lower-case digits, no prefix; any other base is
// decimal), padded on the left with `fill` up to `width` characters. In base
// 8 and 16 a negative value is written as its two's-complement pattern.
template <class T>
std::string fnum(T value, int base, char fill, int width) {
  static_assert(std::is_integral_v<T>);
  std::string text;
  if (base == 8 || base == 16)
    text = number_text_detail::unsigned_digits(static_cast<std::make_unsigned_t<T>>(value), base);
  else
    text = std::to_string(value);
  if (width > 0 && text.size() < static_cast<std::size_t>(width))
    text.insert(0, static_cast<std::size_t>(width) - text.size(), fill);
  return text;
}

// The 32-bit value in base 8, 10 or 16, as fnum without padding.
inline std::string itoa(std::int32_t value, int base) { return fnum(value, base, ' ', 0); }

// An IPv4 address held most significant byte first, as "a.b.c.d".
std::string addr_as_string(std::uint32_t address);

}  // namespace vopa
