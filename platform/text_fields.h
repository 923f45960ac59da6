#pragma once

#include <optional>
#include <string_view>
#include <vector>

// Pieces for the readers of the kernel's text files (/proc/meminfo,
// /proc/net/dev, /proc/stat, /proc/cpuinfo). The views point into the text
// they were cut from.
namespace platform {

// The lines of text without their '\n'; a last line without one counts too.
std::vector<std::string_view> text_lines(std::string_view text);

// The pieces of line between runs of blanks and tabs.
std::vector<std::string_view> blank_fields(std::string_view line);

// line without blanks, tabs and carriage returns at either end.
std::string_view trim_blanks(std::string_view line);

// A whole field of decimal digits as a number; nullopt when the field is
// empty, holds anything else, or does not fit in 64 bits.
std::optional<unsigned long long> decimal_field(std::string_view field);

}  // namespace platform
