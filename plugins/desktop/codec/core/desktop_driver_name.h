#pragma once

#include <string>

namespace jorm {

// The capture methods a sharing side can ask for: 0 "auto", 1 "poll",
// 2 "hook", 3 "driver", 4 "injection", 5 "duplication", 6 "stream",
// 7 "snapshot".
constexpr long long desktop_driver_count = 8;

// The name of a driver id; empty outside 0 to 7.
std::string desktop_driver_name(long long id);

// A driver setting: a decimal number below 8 gives that number, any other
// number 0; otherwise one of the names "poll" to "snapshot" (exact case)
// gives its id, anything else 0 (auto).
long long desktop_driver_from_string(const std::string& text);

}  // namespace jorm
