#pragma once

#include <string>

namespace platform {

// The value of the process environment's variable `name`, or "" when it is
// not set: callers treat a variable that is set but empty as not set.
std::string environment(const char* name);

}  // namespace platform
