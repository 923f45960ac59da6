/*
 * Cuts text into views without copying, by shrinking a local view from the front as pieces are
 * found. The text must therefore outlive the results, and a piece can go straight on to the next
 * cutter or to the number parser.
 */
#include "platform/text_fields.h"

#include <charconv>

namespace platform {

namespace {

constexpr std::string_view blanks = " \t";

}  // namespace

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    // Skips the '\n' too, so "a\n" gives just "a", while "a\n\nb" keeps an empty middle line.
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> blank_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t start = line.find_first_not_of(blanks);
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = line.find_first_of(blanks);
    fields.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end);
  }
  return fields;
}

std::string_view trim_blanks(std::string_view line) {
  constexpr std::string_view edges = " \t\r";
  const std::size_t first = line.find_first_not_of(edges);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(edges) - first + 1);
}

std::optional<unsigned long long> decimal_field(std::string_view field) {
  if (field.empty() || field.front() < '0' || field.front() > '9') return std::nullopt;
  unsigned long long value = 0;
  const char* end = field.data() + field.size();
  const auto [stop, error] = std::from_chars(field.data(), end, value);
  // Both tests are needed: "12kB" parses but stops at 'k', while 18446744073709551616 is all
  // digits and overflows.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace platform
