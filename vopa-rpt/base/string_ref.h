#pragma once

#include <string_view>

namespace vopa {

// A view of bytes: the first byte and the length. It owns nothing, so the
// bytes must outlive it.
using string_ref = std::string_view;

}  // namespace vopa
