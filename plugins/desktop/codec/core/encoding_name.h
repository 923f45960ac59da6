#pragma once

#include <cstdint>
#include <string>

namespace jorm {

// The name of an encoding number for log lines and statistics ("ZRLE",
// "Cursor", ...); a number without a name gives its 32-bit value in
// lower-case hexadecimal, so -1 is "ffffffff".
std::string encoding_name(std::int32_t encoding);

}  // namespace jorm
