#pragma once

#include <string>
#include <vector>

// The UTF-8 byte-order mark.
inline constexpr char g_vopa_bom_utf8[3] = {'\xEF', '\xBB', '\xBF'};
inline constexpr int g_vopa_bom_utf8_sizeof = 3;

// The next line break at or after *position (or end when there is none);
// moves *position past it. A break is a line feed, a carriage return with the
// line feed that directly follows it, or a lone carriage return.
const char* find_eol(const char** position, const char* end);

// Appends every line of text, without its break, after skipping a leading
// byte-order mark. Empty lines inside are kept; a final break adds no empty
// line.
void get_lines(const std::string& text, std::vector<std::string>& lines);
