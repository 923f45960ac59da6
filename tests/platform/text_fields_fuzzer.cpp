// The pieces of the kernel's text files: lines joined again give the text,
// fields hold no blanks, trimmed lines have no blanks at their ends, and a
// decimal field that reads is the digits of its value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string joined;
  for (const std::string_view line : platform::text_lines(text)) {
    if (line.find('\n') != std::string_view::npos) __builtin_trap();
    joined.append(line).append("\n");
  }
  if (!text.empty() && text.back() != '\n') joined.pop_back();
  if (joined != text) __builtin_trap();

  for (const std::string_view line : platform::text_lines(text)) {
    constexpr std::string_view edges = " \t\r";
    const std::string_view trimmed = platform::trim_blanks(line);
    if (!trimmed.empty() && (edges.find(trimmed.front()) != std::string_view::npos ||
                             edges.find(trimmed.back()) != std::string_view::npos))
      __builtin_trap();
    for (const std::string_view field : platform::blank_fields(line)) {
      if (field.empty() || field.find_first_of(" \t") != std::string_view::npos) __builtin_trap();
      if (const auto value = platform::decimal_field(field)) {
        const std::size_t digits = field.find_first_not_of('0');
        const std::string_view significant =
            digits == std::string_view::npos ? std::string_view("0") : field.substr(digits);
        if (std::to_string(*value) != significant) __builtin_trap();
      }
    }
  }
  return 0;
}
