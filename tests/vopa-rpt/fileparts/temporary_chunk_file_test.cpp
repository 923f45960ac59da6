/*
 * Follows a temporary_chunk_file through its life: the name it picks, write, move_to and what
 * stays in the folder once the object is gone. Objects that write sit in inner blocks where the
 * folder is listed afterwards, so their destructor has run by then. entries_of gives the whole set
 * of names, so a stray temporary file fails the comparison.
 */
#include "fileparts/temporary_chunk_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "fileparts_support.h"
#include "support/test_files.h"

namespace {

using fileparts_test::entries_of;
using vopa::netbuf;
using vopa::temporary_chunk_file;

// Joins two separately made netbufs, so write gets content that was not put in as one string.
vopa::netbuf pieces(const std::string& a, const std::string& b) {
  netbuf bytes = netbuf::from_string(a);
  bytes.append(netbuf::from_string(b));
  return bytes;
}

TEST(TemporaryChunkFile, NamedByProcessAndThread) {
  qor_test::temp_folder folder;
  const std::string name = temporary_chunk_file(folder.path()).path();
  // For process 1234 the name starts with "/tmp_1234_0x" after the folder; what follows must be
  // lower-case hex digits.
  const std::string prefix = folder.path() + "/tmp_" + std::to_string(::getpid()) + "_0x";
  ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
  const std::string thread = name.substr(prefix.size());
  EXPECT_FALSE(thread.empty());
  EXPECT_EQ(thread.find_first_not_of("0123456789abcdef"), std::string::npos) << name;

  std::string other_thread;
  // This thread is still running while the other one lives, so their ids cannot be the same. The
  // join makes other_thread ready to read.
  std::thread([&] { other_thread = temporary_chunk_file(folder.path()).path(); }).join();
  EXPECT_NE(other_thread, name) << "two threads never share a temporary file";
  EXPECT_TRUE(entries_of(folder.path()).empty()) << "nothing is made before write";
}

TEST(TemporaryChunkFile, WrittenFileMovesOverTheTarget) {
  qor_test::temp_folder folder;
  const std::string target = folder.file("file_cache_v2_x");
  // At 26 bytes this is longer than the 12 written below, so old bytes would remain if the target
  // were overwritten in place.
  qor_test::write_file(target, "old content that is longer");
  {
    temporary_chunk_file file(folder.path());
    // 4 bytes and 8 bytes, the last of them zero: a write that stopped at a zero byte would give
    // 11 instead of 12.
    file.write(pieces("new ", std::string("content\0", 8)));
    EXPECT_EQ(qor_test::read_file(file.path()), std::string("new content\0", 12));
    file.move_to(target);
  }
  EXPECT_EQ(qor_test::read_file(target), std::string("new content\0", 12));
  EXPECT_EQ(entries_of(folder.path()), (std::set<std::string>{"file_cache_v2_x"}));
}

TEST(TemporaryChunkFile, FailedMoveLeavesNoTemporaryFile) {
  qor_test::temp_folder folder;
  // A folder that is not empty cannot be replaced by a rename.
  const std::string target = folder.file("file_cache_v2_x");
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  qor_test::write_file(target + "/inside", "kept");
  {
    temporary_chunk_file file(folder.path());
    file.write(netbuf::from_string("chunk"));
    EXPECT_THROW(file.move_to(target), vopa::exception);
  }
  EXPECT_EQ(entries_of(folder.path()), (std::set<std::string>{"file_cache_v2_x"}));
  EXPECT_EQ(qor_test::read_file(target + "/inside"), "kept");
}

TEST(TemporaryChunkFile, FileNeverWrittenIsNotLeftBehind) {
  qor_test::temp_folder folder;
  { temporary_chunk_file file(folder.path()); }
  EXPECT_THROW(temporary_chunk_file(folder.file("missing")).write(netbuf::from_string("x")),
               vopa::exception);
  EXPECT_TRUE(entries_of(folder.path()).empty());
}

TEST(TemporaryChunkFile, LeftoverAtTheNameIsReplacedNotWrittenThrough) {
  qor_test::temp_folder folder;
  qor_test::temp_folder elsewhere;
  const std::string outside = elsewhere.file("victim");
  qor_test::write_file(outside, "untouched");
  const std::string target = folder.file("file_cache_v2_x");
  {
    temporary_chunk_file file(folder.path());
    // path() is known before write, so a link can be planted at that very name. Writing through it
    // would put "chunk" into the file outside.
    ASSERT_EQ(::symlink(outside.c_str(), file.path().c_str()), 0);
    file.write(netbuf::from_string("chunk"));
    file.move_to(target);
  }
  EXPECT_EQ(qor_test::read_file(outside), "untouched");
  struct stat st;
  // lstat looks at the entry itself; stat would follow a link and report the regular file behind
  // it.
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(qor_test::read_file(target), "chunk");
}

}  // namespace
