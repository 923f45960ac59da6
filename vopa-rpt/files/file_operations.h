#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vopa {

// Copying, moving, creating and removing single files and folders. Every
// failure throws vopa::exception naming the function.

// Copies the content of from into to, created with from's mode when missing
// and cut to the copied length when it exists. Refuses (throws "copy_file")
// when both names lead to the same file, leaving it untouched.
void copy_file(const std::string& from, const std::string& to);

// Renames from to to, but never over an existing entry at to: throws
// "move_file" when to exists or the rename fails, leaving both in place.
void move_file(const std::string& from, const std::string& to);

// mkdir with mode 0755. A directory already there counts as success; any
// other entry in the way (a plain file, a link to one) is the failure
// "create_directory" / "mkdir" with EEXIST.
void create_directory(const std::string& path);

// Creates the folder path and every missing folder above it, with mode
// 0755: every "/" after index start ends a prefix to create, and the whole
// path is the last one. Folders created are appended to *created when given;
// existing directories are passed over. Any other failure logs
// "Cannot create dir <prefix>" under "create_directory_tree" and throws
// "create_directory_tree" / "mkdir".
void create_directory_tree(const std::string& path, std::size_t start,
                           std::vector<std::string>* created);

// rmdir (empty folders only); throws "remove_directory" / "rmdir".
void remove_directory(const std::string& path);

// unlink; throws "delete_file" / "unlink". A symbolic link is removed as a
// link.
void delete_file(const std::string& path);

// Deleting a file that another program keeps open is not offered on this
// system: always throws "delete_locked_file".
void delete_locked_file(const std::string& path);

}  // namespace vopa
