#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace standin {

// Random parts of a session, from the kernel's random source (getrandom, the
// source behind /dev/urandom). Throw vopa::exception when it fails.
// 32 lower-case hexadecimal digits: a session id or key.
std::string random_session_secret();
// 9 decimal digits, the first not 0: a session code.
std::string random_session_code();

// Equal texts, compared in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace standin
