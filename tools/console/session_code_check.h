#pragma once

#include <string>

namespace qor_console {

// Why a "--connect" argument cannot be a session code, or "" when it can
// be one. A session code is what the relay hands the desk and the customer
// types: decimal digits, which may be grouped with blanks ("123 456 789").
// The program takes an argument of 12 or more bytes for the sibling
// product's connection id, not for a session code; the console joins
// sessions only, so such an argument, one without digits and one with any
// other character are refused before any connection is made.
std::string session_code_problem(const std::string& code);

}  // namespace qor_console
