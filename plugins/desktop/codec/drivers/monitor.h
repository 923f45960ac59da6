#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jorm {

// One entry of the monitor list: the display's name and its rectangle in
// points, relative to the top-left corner of the bounds of all displays.
struct monitor {
  std::string name;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Clears the list and appends the current displays in the platform's order.
// Without a bound platform list it stays empty. Throws vopa::exception when
// the platform cannot list its displays.
void get_monitors(std::vector<monitor>& monitors);

}  // namespace jorm
