#pragma once

#include <dirent.h>
#include <glob.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vopa {

// The paths that match a shell pattern, in glob's sorted order. A pattern
// that matches nothing, or a glob error, gives no paths; entries named "."
// or ".." are skipped.
class find_files_os {
 public:
  explicit find_files_os(const std::string& pattern);
  ~find_files_os();
  find_files_os(const find_files_os&) = delete;
  find_files_os& operator=(const find_files_os&) = delete;

  // The next path, or null at the end. Valid while this object lives.
  const char* fetch_path();

 private:
  glob_t m_glob{};
  bool m_matched = false;
  std::size_t m_next = 0;
};

// Appends every path of find_files_os(pattern) to out. Never throws.
void find_files(std::vector<std::string>& out, const std::string& pattern);

// The entries of one directory. A directory that cannot be opened has none.
class read_dir {
 public:
  explicit read_dir(std::string path);
  ~read_dir();
  read_dir(const read_dir&) = delete;
  read_dir& operator=(const read_dir&) = delete;

  // The next entry name other than "." and "..", or "" at the end, when the
  // directory is closed.
  std::string next();

  // False for "." and "..", else true.
  static bool valid_file(const std::string& name);

 private:
  void close();

  DIR* m_dir;
};

}  // namespace vopa
