#pragma once

#include <string>

namespace vopa {

// Makes a log line safe to write as one line: every byte below 0x20 and the
// backquote become a backquote followed by the byte as two lower-case hex
// digits ("\t" -> "`09", "`" -> "`60"). Bytes from 0x7F up are kept, so UTF-8
// text stays readable. A line that needs no escape is left untouched.
void escape_log_line(std::string& line);

}  // namespace vopa
