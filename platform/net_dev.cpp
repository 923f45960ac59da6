/*
 * Turns the table in /proc/net/dev into a map from interface name to byte counters. The two header
 * lines are checked for familiar marks first; after that, a line that does not fit is passed over
 * without failing the whole parse.
 */
#include "platform/net_dev.h"

#include <string_view>
#include <vector>

#include "platform/text_fields.h"
#include "platform/text_file.h"

namespace platform {

namespace {

constexpr std::size_t counters_per_line = 16;
constexpr std::size_t received_bytes_field = 0;
// Counted from 0: the receive counters fill fields 0 to 7, so the transmit side starts at 8.
constexpr std::size_t sent_bytes_field = 8;

}  // namespace

std::optional<std::map<std::string, interface_bytes>> parse_net_dev(const std::string& text) {
  const std::vector<std::string_view> lines = text_lines(text);
  // The size test has to come first, as it guards the access to lines[0] and lines[1].
  if (lines.size() < 2 || lines[0].find('|') == std::string_view::npos ||
      lines[1].find("bytes") == std::string_view::npos)
    return std::nullopt;

  std::map<std::string, interface_bytes> counters;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    // The name may run straight into the first number ("eth0:123 ...").
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim_blanks(lines[i].substr(0, colon));
    const std::vector<std::string_view> fields =
        blank_fields(trim_blanks(lines[i].substr(colon + 1)));
    if (name.empty() || fields.size() != counters_per_line) continue;
    const std::optional<unsigned long long> received = decimal_field(fields[received_bytes_field]);
    const std::optional<unsigned long long> sent = decimal_field(fields[sent_bytes_field]);
    if (!received || !sent) continue;
    // A name that occurs twice keeps the counters of its last valid line.
    counters[std::string(name)] = interface_bytes{*received, *sent};
  }
  return counters;
}

std::optional<std::map<std::string, interface_bytes>> read_net_dev() {
  const std::optional<std::string> text = read_text_file("/proc/net/dev");
  if (!text) return std::nullopt;
  return parse_net_dev(*text);
}

}  // namespace platform
