#pragma once

#include <string>

namespace platform {

// One field of an os-release file: lines of KEY=value, where the value may
// stand in double quotes (inside which a backslash makes the next character
// literal) or in single quotes; blank lines and lines starting with '#' are
// comments. As in the shell that may source the file, a later assignment
// wins. "" when the field is missing.
std::string os_release_field(const std::string& text, const std::string& key);

// This system's os-release text: /etc/os-release, else /usr/lib/os-release;
// "" when neither can be read.
std::string read_os_release();

}  // namespace platform
