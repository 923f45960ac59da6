#pragma once

// Folders and files that a test makes for itself.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qor_test {

// A fresh private folder (mkdtemp makes it mode 0700) below the system's
// temporary folder, removed with everything in it at the end of the scope.
// A removal that fails is a test failure: it leaves the folder behind, and
// mostly means that something still works in it.
class temp_folder {
 public:
  temp_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qor_test.XXXXXX").string();
    if (::mkdtemp(pattern.data())) m_path = pattern;
    EXPECT_FALSE(m_path.empty()) << "mkdtemp failed";
  }
  ~temp_folder() {
    if (m_path.empty()) return;
    std::error_code failed;
    // A second pass takes what an entry vanishing under the first one (a
    // server removing its own socket file) left.
    if (std::filesystem::remove_all(m_path, failed) == static_cast<std::uintmax_t>(-1))
      std::filesystem::remove_all(m_path, failed);
    EXPECT_FALSE(failed) << "removing " << m_path << ": " << failed.message();
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  std::string file(const std::string& name) const { return m_path + "/" + name; }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// The permission bits of path itself (a link is not followed).
inline mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The whole content of a file; "" when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces the content of a file, making it when it is missing.
inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Writes a file that another process waits for: the content goes to a
// neighbour first and is renamed into place, so whoever sees the file sees
// all of it.
inline void publish_file(const std::string& path, const std::string& content) {
  write_file(path + ".part", content);
  std::filesystem::rename(path + ".part", path);
}

// Sets the process's file mode mask for one scope.
class umask_scope {
 public:
  explicit umask_scope(mode_t mask) : m_old(::umask(mask)) {}
  ~umask_scope() { ::umask(m_old); }
  umask_scope(const umask_scope&) = delete;
  umask_scope& operator=(const umask_scope&) = delete;

 private:
  mode_t m_old;
};

}  // namespace qor_test
