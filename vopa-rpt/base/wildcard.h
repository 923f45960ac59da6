#pragma once

#include <string>

// True when `pattern` matches the whole of `text`: '*' matches any run of
// bytes (none included), '?' exactly one byte, every other byte itself. No
// escapes, no classes, case-sensitive.
//
// Backtracking is bounded: every position a '*' tries costs one unit of
// `limit`, and a try beyond it throws the function exception
// "match_wildcard".
bool match_wildcard(const std::string& text, const std::string& pattern, int limit);
bool match_wildcard(const char* text_begin, const char* text_end, const char* pattern_begin,
                    const char* pattern_end, int limit);
