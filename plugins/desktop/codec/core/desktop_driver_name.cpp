/*
 * Converts capture method ids to names and back through one table in which a name's position is
 * its id.
 */
#include "core/desktop_driver_name.h"

#include <array>
#include <charconv>

namespace jorm {

namespace {

constexpr std::array<const char*, desktop_driver_count> names = {
    "auto", "poll", "hook", "driver", "injection", "duplication", "stream", "snapshot"};

}  // namespace

std::string desktop_driver_name(long long id) {
  if (id < 0 || id >= desktop_driver_count) return {};
  return names[static_cast<std::size_t>(id)];
}

long long desktop_driver_from_string(const std::string& text) {
  long long number = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, number);
  // All the text must be the number: "3" gives 3 and "12" gives 0, while "3x" goes on to the
  // names.
  if (!text.empty() && error == std::errc() && stop == end)
    return number >= 0 && number < desktop_driver_count ? number : 0;
  // A number beyond the range of the type is still a number, not a name.
  if (error == std::errc::result_out_of_range && stop == end) return 0;
  // Starts at 1 because "auto" ends in 0 anyway, like unknown text.
  for (long long id = 1; id < desktop_driver_count; ++id)
    if (text == names[static_cast<std::size_t>(id)]) return id;
  return 0;
}

}  // namespace jorm
