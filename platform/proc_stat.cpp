/*
 * Builds a table of per-processor times from /proc/stat. parse_proc_stat splits each line into
 * fields, lets processor_number decide from the first one whether the line describes a single
 * processor, and fills the counters from the rest. A line's times reach the map only when the
 * counters read from it are all numbers.
 */
#include "platform/proc_stat.h"

#include <limits>
#include <string_view>
#include <vector>

#include "platform/text_fields.h"
#include "platform/text_file.h"

namespace platform {

namespace {

constexpr std::string_view cpu_prefix = "cpu";
constexpr std::size_t required_counters = 4;  // user, nice, system, idle

// The processor number of a line's first field "cpu<number>".
std::optional<int> processor_number(std::string_view field) {
  if (field.substr(0, cpu_prefix.size()) != cpu_prefix) return std::nullopt;
  const std::optional<unsigned long long> number = decimal_field(field.substr(cpu_prefix.size()));
  // The range is checked before the cast, since a larger number would not keep its value as an
  // int.
  if (!number || *number > static_cast<unsigned long long>(std::numeric_limits<int>::max()))
    return std::nullopt;
  return static_cast<int>(*number);
}

}  // namespace

std::map<int, cpu_times> parse_proc_stat(const std::string& text) {
  std::map<int, cpu_times> processors;
  for (std::string_view line : text_lines(text)) {
    const std::vector<std::string_view> fields = blank_fields(trim_blanks(line));
    if (fields.size() < 1 + required_counters) continue;
    const std::optional<int> number = processor_number(fields[0]);
    if (!number) continue;

    cpu_times times;
    // The order follows the columns of the file, so counters[i] takes fields[i + 1]; reordering
    // this list would mix up the times.
    unsigned long long* const counters[] = {&times.user,    &times.nice,   &times.system,
                                            &times.idle,    &times.iowait, &times.irq,
                                            &times.softirq, &times.steal};
    bool numbers = true;
    // Ends at the shorter of the two: columns after steal are ignored, and missing ones leave
    // their 0. With six fields, user to iowait are set.
    for (std::size_t i = 0; i < std::size(counters) && i + 1 < fields.size(); ++i) {
      const std::optional<unsigned long long> value = decimal_field(fields[i + 1]);
      if (!value) {
        numbers = false;
        break;
      }
      *counters[i] = *value;
    }
    if (numbers) processors[*number] = times;
  }
  return processors;
}

std::optional<std::map<int, cpu_times>> read_proc_stat() {
  const std::optional<std::string> text = read_text_file("/proc/stat");
  if (!text) return std::nullopt;
  return parse_proc_stat(*text);
}

}  // namespace platform
