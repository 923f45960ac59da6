#pragma once

#include "base/exception.h"

namespace qorjson {

// The function exception of `operation` for a tree nested deeper than
// max_depth.
vopa::exception nesting_too_deep(const char* operation);

}  // namespace qorjson
