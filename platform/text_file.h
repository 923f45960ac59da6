#pragma once

#include <optional>
#include <string>

namespace platform {

// The whole content of a small system file such as /proc/meminfo or
// /etc/os-release, read to its end: files under /proc report a size of 0,
// so the size is never trusted. nullopt with errno set when the file cannot
// be opened or read, or (EFBIG) when it holds more than 4 MiB, which no such
// file does.
std::optional<std::string> read_text_file(const std::string& path);

}  // namespace platform
