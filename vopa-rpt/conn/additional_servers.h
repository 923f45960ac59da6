#pragma once

#include <string>
#include <vector>

namespace vopa {

// The additional relay servers a caller may list beside the destination,
// and the numbered prefix "<number>:<text>/" the relay puts in front of such
// a list.

// The servers of a list: its pieces between any of "\n", "\r", ";", "," and
// blank, empty pieces dropped.
std::vector<std::string> get_additional(const std::string& text);

// Reads and removes the numbered prefix of rest: the number before its first
// ":" (read as "%lld" reads it, see scan_decimal), the text between that ":"
// and the first "/", which must come after it; rest keeps what follows the
// "/". False, and all three arguments unchanged, when rest has no such
// prefix: "12:abc/more" gives 12, "abc" and "more"; "a/b:c" gives false.
bool parse_additional(long long& number, std::string& text, std::string& rest);

// Removes the numbered prefix of text in place when it has one. The pattern
// is not used.
void save_additional(const std::string& pattern, std::string& text);

}  // namespace vopa
