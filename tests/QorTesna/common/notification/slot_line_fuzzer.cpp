// The slot argument comes from the command line and the status fields from
// sessions, servers and plug-ins: whatever they hold, the slot file gets one
// line that a launcher's strict reader takes, in key order, with the
// writer's own "time", "pid" and slot fields winning.
//
// Input: the slot argument, a line feed, then status fields as a query text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/cgi_params.h"
#include "launcher_reader.h"
#include "notification/slot_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string argument = input.substr(0, split);
  const std::string status_text = split == std::string::npos ? "" : input.substr(split + 1);

  constexpr long pid = 4242;
  constexpr long time = 1700000000;
  const qor_tesna::slot_argument slot = qor_tesna::parse_slot_argument(argument, pid);
  if (slot.fields.count("name")) __builtin_trap();
  if (slot.path.empty() != slot.fields.empty()) __builtin_trap();
  if (!slot.path.empty() && slot.fields.at("pid") != std::to_string(pid)) __builtin_trap();

  const vopa::cgi_param_map status = vopa::cgi_parse_param(status_text, '&', '=');
  const std::string line = qor_tesna::slot_line(slot.fields, time, status);
  if (line.empty() || line.find('\n') != line.size() - 1) __builtin_trap();

  vopa::cgi_param_map expected = slot.fields;
  expected["time"] = std::to_string(time);
  for (const auto& [key, value] : status) expected.emplace(key, value);

  const auto read = notification_test::parse_slot_line(std::string_view(line).substr(0, line.size() - 1));
  if (!read) __builtin_trap();
  vopa::cgi_param_map got;
  std::string previous;
  for (const auto& [key, value] : *read) {
    if (!got.empty() && !(previous < key)) __builtin_trap();  // ascending, no repeats
    previous = key;
    got[key] = value;
  }
  if (got != expected) __builtin_trap();
  return 0;
}
