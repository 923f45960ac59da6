#pragma once

#include <string>
#include <string_view>

namespace vopa {

// What a log line shows in place of a password, proxy credential, session key
// or other secret: "" when none was given, so the line still tells that,
// "<redacted>" otherwise. Secrets never reach a log line in the clear.
std::string redacted(std::string_view secret);

}  // namespace vopa
