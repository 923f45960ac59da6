#pragma once

#include <optional>
#include <string_view>

namespace qor_tesna {

// The number of a session code from its digits alone ("123 456 789" ->
// 123456789; no digits -> 0). More than 19 digits do not fit: none.
std::optional<unsigned long long> session_code_number(std::string_view code);

}  // namespace qor_tesna
