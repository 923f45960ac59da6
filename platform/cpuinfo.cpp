/*
 * Cuts the text into lines and each line at its first colon, then keeps the first name and the
 * first clock rate it meets. Reading the file is a separate step, so the parser works on any text.
 */
#include "platform/cpuinfo.h"

#include <limits>
#include <string_view>

#include "platform/text_fields.h"
#include "platform/text_file.h"

namespace platform {

namespace {

// The whole MHz of a value such as "2596.122": digits, optionally a point
// and more digits.
std::optional<unsigned long> whole_mhz(std::string_view value) {
  // "2596.122" has "122" checked for digits and then "2596" converted. Without a point, substr(0,
  // npos) is the whole value.
  const std::size_t point = value.find('.');
  if (point != std::string_view::npos) {
    const std::string_view fraction = value.substr(point + 1);
    if (fraction.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  }
  const std::optional<unsigned long long> whole = decimal_field(value.substr(0, point));
  if (!whole || *whole > std::numeric_limits<unsigned long>::max()) return std::nullopt;
  return static_cast<unsigned long>(*whole);
}

}  // namespace

cpu_model parse_cpuinfo(const std::string& text) {
  cpu_model model;
  bool have_name = false;
  bool have_mhz = false;
  for (std::string_view line : text_lines(text)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trim_blanks(line.substr(0, colon));
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (!have_name && key == "model name") {
      model.name = std::string(value);
      have_name = true;
    } else if (!have_mhz && key == "cpu MHz") {
      if (const std::optional<unsigned long> mhz = whole_mhz(value)) model.mhz = *mhz;
      // Set even when the value did not parse, so that a later processor's rate never stands in
      // for the first one's.
      have_mhz = true;
    }
  }
  return model;
}

std::optional<cpu_model> read_cpuinfo() {
  const std::optional<std::string> text = read_text_file("/proc/cpuinfo");
  if (!text) return std::nullopt;
  return parse_cpuinfo(*text);
}

}  // namespace platform
