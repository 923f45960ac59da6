/*
 * Checks how log_file opens, appends to and identifies a file on disk, using a temporary folder
 * for each test.
 */
#include "log/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/exception.h"
#include "log_test_files.h"

namespace {

using log_test::read_file;
using log_test::temp_folder;

TEST(LogFile, CreatesAFileOnlyItsOwnerCanReadOrWrite) {
  temp_folder folder;
  const std::string path = folder.file("trace.out");
  // The mask is process-wide and would hide mode bits; with 0 the mode seen below is the one
  // log_file asked for. It is put back before any assertion can leave the test.
  const mode_t old_mask = ::umask(0);
  {
    vopa::log_file file(path);
    EXPECT_EQ(file.append("one\n"), 0u);
    // append returns the offset where the text starts: the first line took 4 bytes.
    EXPECT_EQ(file.append("two\n"), 4u);
  }
  ::umask(old_mask);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(path), "one\ntwo\n");
}

// Another user who plants a link where the log will be must not get the log
// written into a file of their choosing.
TEST(LogFile, RefusesASymbolicLink) {
  temp_folder folder;
  const std::string target = folder.file("victim");
  log_test::write_file(target, "precious\n");
  std::filesystem::create_symlink(target, folder.file("trace.out"));

  EXPECT_THROW(vopa::log_file{folder.file("trace.out")}, vopa::exception);
  EXPECT_EQ(read_file(target), "precious\n");
}

TEST(LogFile, TellsWhichFileIsOpen) {
  temp_folder folder;
  vopa::log_file first(folder.file("a"));
  vopa::log_file again(folder.file("a"));
  vopa::log_file other(folder.file("b"));
  first.append("12345");
  // Two separate opens of one path count as the same file, and the second sees the 5 bytes written
  // through the first.
  EXPECT_TRUE(first.stat().same_file(again.stat()));
  EXPECT_FALSE(first.stat().same_file(other.stat()));
  EXPECT_EQ(again.stat().size, 5u);
}

}  // namespace
