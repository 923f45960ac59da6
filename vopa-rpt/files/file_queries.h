#pragma once

#include <ctime>
#include <string>

namespace vopa {

// Questions about one path; stat follows symbolic links.

// True for a directory. Throws vopa::exception "is_directory" when stat fails.
bool is_directory(const std::string& path);

// True for a regular file only (not a directory, device, pipe or socket).
// Throws vopa::exception "is_file" when stat fails.
bool is_file(const std::string& path);

// Whether stat succeeds. Never throws.
bool file_exists(const std::string& path);

// Modification time in seconds since 1970. Throws vopa::exception
// "file_mtime".
std::time_t file_mtime(const std::string& path);

// Size in bytes. Throws vopa::exception "filesize".
unsigned long long filesize(const std::string& path);

// Opens an existing file for appending and closes it again, creating
// nothing: -1 when it cannot be opened, else the result of closing (0).
// Never throws.
int touch(const std::string& path);

}  // namespace vopa
