#pragma once

// The two files read the way a launcher reads them: strictly, so that a
// line a launcher could not take fails the test.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/url_encoding.h"

namespace notification_test {

// Reads what arrives on fd (a FIFO's read end) until every writer has
// closed, then closes it.
inline std::string drain(int fd) {
  std::string received;
  char buffer[65536];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return received;
}

struct state_line {
  unsigned long long state = 0;
  unsigned long long value = 0;
  bool operator==(const state_line&) const = default;
};

inline std::optional<unsigned long long> decimal(std::string_view text) {
  unsigned long long number = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// Every line "<digits> <digits>\n"; none when any line is not.
inline std::optional<std::vector<state_line>> parse_state_lines(std::string_view text) {
  std::vector<state_line> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, end);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const auto state = decimal(line.substr(0, blank));
    const auto value = decimal(line.substr(blank + 1));
    if (!state || !value) return std::nullopt;
    lines.push_back({*state, *value});
    text.remove_prefix(end + 1);
  }
  return lines;
}

// One slot line without its line feed: the decoded pairs in the order they
// stand. None when a pair has no "=" or a raw byte that the writer encodes.
using slot_fields = std::vector<std::pair<std::string, std::string>>;

inline std::optional<slot_fields> parse_slot_line(std::string_view line) {
  slot_fields fields;
  const auto lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '%') {
      if (at + 2 >= line.size()) return std::nullopt;  // "%" and two digits
      if (!lower_hex(line[at + 1]) || !lower_hex(line[at + 2])) return std::nullopt;
      at += 2;
      continue;
    }
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '+' || c == '=' || c == '&';
    if (!plain) return std::nullopt;
  }
  while (!line.empty()) {
    const std::size_t end = std::min(line.find('&'), line.size());
    const std::string_view pair = line.substr(0, end);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || pair.find('=', equals + 1) != std::string_view::npos)
      return std::nullopt;
    fields.emplace_back(vopa::urldecode(pair.substr(0, equals), true),
                        vopa::urldecode(pair.substr(equals + 1), true));
    line.remove_prefix(end == line.size() ? end : end + 1);
  }
  return fields;
}

// A stream of slot lines (a FIFO's whole output, or the file's one line).
inline std::optional<std::vector<slot_fields>> parse_slot_lines(std::string_view text) {
  std::vector<slot_fields> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    auto fields = parse_slot_line(text.substr(0, end));
    if (!fields) return std::nullopt;
    lines.push_back(std::move(*fields));
    text.remove_prefix(end + 1);
  }
  return lines;
}

inline std::vector<std::string> keys_of(const slot_fields& fields) {
  std::vector<std::string> keys;
  for (const auto& field : fields) keys.push_back(field.first);
  return keys;
}

inline std::string value_of(const slot_fields& fields, const std::string& key) {
  for (const auto& field : fields)
    if (field.first == key) return field.second;
  return "<absent>";
}

}  // namespace notification_test
