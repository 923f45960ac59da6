/*
 * Takes two figures out of /proc/meminfo and scales them from kB to bytes. read_meminfo loads the
 * text, and parse_meminfo hands its lines to kib_line, which yields a value only for a line with
 * the wanted name.
 */
#include "platform/meminfo.h"

#include <limits>
#include <string_view>
#include <vector>

#include "platform/text_fields.h"
#include "platform/text_file.h"

namespace platform {

namespace {

// The byte count of a line "<name>: <number> kB" when it is the named one.
std::optional<unsigned long long> kib_line(std::string_view line, std::string_view name) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || line.substr(0, colon) != name) return std::nullopt;
  const std::vector<std::string_view> fields = blank_fields(trim_blanks(line.substr(colon + 1)));
  if (fields.size() != 2 || fields[1] != "kB") return std::nullopt;
  const std::optional<unsigned long long> kib = decimal_field(fields[0]);
  // Checked before multiplying, since an unsigned product that is too large would wrap round
  // silently.
  if (!kib || *kib > std::numeric_limits<unsigned long long>::max() / 1024) return std::nullopt;
  // A line "MemTotal: 2048 kB" gives 2048 * 1024 = 2097152.
  return *kib * 1024;
}

}  // namespace

std::optional<memory_figures> parse_meminfo(const std::string& text) {
  std::optional<unsigned long long> total;
  std::optional<unsigned long long> available;
  for (std::string_view line : text_lines(text)) {
    // The first well-formed line wins; once a figure is set, later lines are no longer tested for
    // it.
    if (!total) total = kib_line(line, "MemTotal");
    if (!available) available = kib_line(line, "MemAvailable");
  }
  if (!total || !available) return std::nullopt;
  return memory_figures{*total, *available};
}

std::optional<memory_figures> read_meminfo() {
  const std::optional<std::string> text = read_text_file("/proc/meminfo");
  if (!text) return std::nullopt;
  return parse_meminfo(*text);
}

}  // namespace platform
