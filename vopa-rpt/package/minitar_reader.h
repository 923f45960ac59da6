#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vopa {

// The program's own archive format, "minitar": a root folder name and a
// list of files; folders are implied by the file names. All integers are
// 32-bit unsigned little-endian, and the fields follow one another without
// padding:
//
//   root name length L, root name (L bytes), entry count N, then N times:
//   name length, name ("/" between components), data length, data
//
// Every length is checked against what is left of the archive, and lengths
// and counts of 2^31 or more are refused. Names are checked as
// valid_root_name and valid_entry_name require.

struct minitar_entry {
  std::string_view name;  // relative path inside the root folder
  std::string_view data;  // the file's contents
};

struct minitar_archive {
  std::string_view root;
  std::vector<minitar_entry> entries;  // in archive order
};

// Parses and checks the whole archive before anything is unpacked. The
// result points into archive, which must outlive it. Throws the function
// exception "read_minitar", with the reason appended, for any archive that
// is not well-formed; bytes after the last entry are ignored.
minitar_archive read_minitar(const std::string& archive);
minitar_archive read_minitar(std::string&&) = delete;

}  // namespace vopa
