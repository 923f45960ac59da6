/*
 * Checks the questions asked of a path (kind, size, modification time, existence) and touch. A
 * missing path makes the queries throw, except file_exists, which answers false; touch reports
 * through 0 or -1 instead.
 */
#include "files/file_queries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <string>

#include "base/exception.h"
#include "files_support.h"

namespace {

using files_test::temp_folder;
using files_test::write_file;

TEST(FileQueries, TellDirectoriesFromRegularFiles) {
  temp_folder folder;
  write_file(folder.file("plain"), "12345");
  // A pipe is neither folder nor regular file, so is_file cannot just be the opposite of
  // is_directory.
  ASSERT_EQ(::mkfifo(folder.file("pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(folder.file("plain"), folder.file("link"));

  EXPECT_TRUE(vopa::is_directory(folder.path()));
  EXPECT_FALSE(vopa::is_file(folder.path()));
  EXPECT_TRUE(vopa::is_file(folder.file("plain")));
  EXPECT_FALSE(vopa::is_directory(folder.file("plain")));
  EXPECT_FALSE(vopa::is_file(folder.file("pipe")));  // a regular file only
  EXPECT_TRUE(vopa::is_file(folder.file("link")));   // followed to its file
  EXPECT_EQ(vopa::filesize(folder.file("plain")), 5u);
}

TEST(FileQueries, MissingPathThrowsExceptFromFileExists) {
  temp_folder folder;
  const std::string missing = folder.file("missing");
  EXPECT_FALSE(vopa::file_exists(missing));
  EXPECT_THROW(vopa::is_directory(missing), vopa::exception);
  EXPECT_THROW(vopa::is_file(missing), vopa::exception);
  EXPECT_THROW(vopa::file_mtime(missing), vopa::exception);
  EXPECT_THROW(vopa::filesize(missing), vopa::exception);
  EXPECT_TRUE(vopa::file_exists(folder.path()));
}

TEST(FileQueries, ModificationTimeInSeconds) {
  temp_folder folder;
  write_file(folder.file("old"), "x");
  // utimes takes the access time first and the modification time second. They differ, so returning
  // the wrong one would show.
  const timeval times[2] = {{1000000000, 0}, {1234567890, 0}};
  ASSERT_EQ(::utimes(folder.file("old").c_str(), times), 0);
  EXPECT_EQ(vopa::file_mtime(folder.file("old")), 1234567890);
}

TEST(Touch, OpensOnlyWhatExistsAndNeverWaits) {
  temp_folder folder;
  write_file(folder.file("there"), "keep");
  EXPECT_EQ(vopa::touch(folder.file("there")), 0);
  EXPECT_EQ(files_test::read_file(folder.file("there")), "keep");

  // touch must open without creating: a missing file gives -1 and is still missing afterwards.
  EXPECT_EQ(vopa::touch(folder.file("missing")), -1);
  EXPECT_FALSE(files_test::exists(folder.file("missing")));

  // A pipe nobody reads would block a plain open for writing.
  ASSERT_EQ(::mkfifo(folder.file("pipe").c_str(), 0600), 0);
  // A non-blocking open for writing fails at once on a pipe without a reader, so the caller gets
  // -1 instead of hanging.
  EXPECT_EQ(vopa::touch(folder.file("pipe")), -1);
}

}  // namespace
