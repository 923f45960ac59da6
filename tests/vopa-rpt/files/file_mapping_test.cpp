/*
 * Checks how mmap_open picks the length to map and grows the file, and how mmap_close leaves it.
 * map_file wraps the result in a unique_ptr, and the inner blocks make sure the mapping is closed
 * before a test looks at the file's final size or content. A length of -1 asks for the file's own
 * size, or for 4 MiB when an empty file is opened for writing. Failures must carry the call and
 * the path in their text and leave no descriptor open.
 */
#include "files/file_mapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "support/exception_text.h"
#include "base/exception.h"
#include "files_support.h"

namespace {

using files_test::read_file;
using files_test::temp_folder;
using files_test::write_file;

// Closes the mapping at the end of the scope unless release() took it.
struct closer {
  // unique_ptr calls this for non-null pointers only, so closing null is tested by a direct call
  // at the end.
  void operator()(vopa::_mmap* map) const { vopa::mmap_close(map); }
};
using mapping = std::unique_ptr<vopa::_mmap, closer>;

// When mmap_open throws, no mapping object exists yet to clean up, so mmap_open has to close its
// own descriptor.
mapping map_file(const std::string& path, long flags, long length) {
  return mapping(vopa::mmap_open(path.c_str(), flags, length));
}

using qor_test::failure_of;

long long size_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_size;
}

// Descriptors this process holds now, to see that failures close theirs.
std::size_t open_descriptors() {
  // The iterator's own descriptor is counted too. It adds the same to each call, so compare two
  // results rather than reading one as exact.
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// A file of the given length that takes no room on disk.
void make_sparse(const std::string& path, long long length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A failed ASSERT here leaves only this helper; the calling test goes on.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
  ::close(fd);
}

TEST(FileMapping, ReadingMapsTheWholeFileWithoutChangingIt) {
  temp_folder folder;
  const std::string path = folder.file("package");
  const std::string content = "signed package bytes";
  write_file(path, content);
  {
    mapping map = map_file(path, O_RDONLY, -1);
    ASSERT_EQ(map->length, static_cast<int>(content.size()));
    ASSERT_NE(map->address, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(map->address), content.size()), content);
    // With this flag the descriptor is not passed on to a program started by exec.
    EXPECT_EQ(fcntl(map->fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
  EXPECT_EQ(read_file(path), content);  // closing a read mapping cuts nothing
}

TEST(FileMapping, AnEmptyFileMapsToNothing) {
  temp_folder folder;
  const std::string path = folder.file("empty");
  write_file(path, "");
  // mmap itself refuses a length of zero, so an empty file has to come back as a null address
  // without that call. The explicit 0 also keeps the writable file empty, where -1 would extend
  // it.
  for (long flags : {long{O_RDONLY}, long{O_RDWR}}) {
    SCOPED_TRACE(flags);
    mapping map = map_file(path, flags, 0);
    EXPECT_EQ(map->length, 0);
    EXPECT_EQ(map->address, nullptr);
  }
  EXPECT_EQ(size_of(path), 0);
}

TEST(FileMapping, WritingAnEmptyFileExtendsItToFourMebibytes) {
  temp_folder folder;
  const std::string path = folder.file("cache");
  write_file(path, "");
  {
    mapping map = map_file(path, O_RDWR, -1);
    ASSERT_EQ(map->length, 4194304);
    EXPECT_EQ(size_of(path), 4194304);
    char* bytes = static_cast<char*>(map->address);
    // Touching a page that lies wholly past the end of the file raises SIGBUS, so reading the last
    // byte needs the file to have been extended already.
    EXPECT_EQ(bytes[4194303], '\0');
    std::memcpy(bytes, "head", 4);
    // 4194300 + 4 = 4194304, so "tail" ends exactly at the end of the mapping.
    std::memcpy(bytes + 4194300, "tail", 4);
  }
  const std::string content = read_file(path);
  ASSERT_EQ(content.size(), 4194304u);
  EXPECT_EQ(content.substr(0, 4), "head");
  EXPECT_EQ(content.substr(4194300), "tail");
}

TEST(FileMapping, WritingALongerFileMapsAndKeepsOnlyTheGivenLength) {
  temp_folder folder;
  const std::string path = folder.file("cache");
  write_file(path, std::string(10000, 'x'));
  {
    // The length also decides what survives: on closing, the file is cut from 10000 bytes to 100
    // and the other 9900 are lost. Index 99 is the last byte kept.
    mapping map = map_file(path, O_RDWR, 100);
    ASSERT_EQ(map->length, 100);
    static_cast<char*>(map->address)[99] = 'y';
  }
  EXPECT_EQ(read_file(path), std::string(99, 'x') + "y");
}

// Write-only flags become read-write (a mapping must be readable), and the
// flags may create the file.
TEST(FileMapping, WriteOnlyIsWidenedAndMayCreateTheFile) {
  temp_folder folder;
  const std::string path = folder.file("new");
  // A fixed mask makes the 0644 checked below independent of the machine. The mask belongs to the
  // whole process, so the old one is put back.
  const mode_t old_mask = ::umask(022);
  {
    mapping map = map_file(path, O_WRONLY | O_CREAT, 4096);
    ASSERT_EQ(map->length, 4096);
    EXPECT_EQ(fcntl(map->fd, F_GETFL) & O_ACCMODE, O_RDWR);
    char* bytes = static_cast<char*>(map->address);
    EXPECT_EQ(bytes[0], '\0');
    bytes[0] = 'w';
  }
  ::umask(old_mask);
  // All 4096 bytes stay after closing, though only the first was written.
  EXPECT_EQ(read_file(path), "w" + std::string(4095, '\0'));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(FileMapping, MapsFilesUpToTheLargestLength) {
  temp_folder folder;
  const std::string largest = folder.file("largest");
  // INT_MAX is 2147483647, the most that the int length can hold. The file below is one byte
  // larger, 2147483648, and has to be refused rather than wrapped to a negative length.
  make_sparse(largest, INT_MAX);
  {
    mapping map = map_file(largest, O_RDONLY, -1);
    ASSERT_EQ(map->length, INT_MAX);
    EXPECT_EQ(static_cast<const char*>(map->address)[INT_MAX - 1], '\0');
  }
  EXPECT_EQ(size_of(largest), INT_MAX);

  const std::string too_large = folder.file("too_large");
  make_sparse(too_large, 1LL << 31);
  const std::size_t descriptors = open_descriptors();
  const std::string failure = failure_of([&] { map_file(too_large, O_RDONLY, -1); });
  EXPECT_NE(failure.find("called in '_mmap_open'"), std::string::npos) << failure;
  EXPECT_NE(failure.find(too_large), std::string::npos) << failure;
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(FileMapping, FailuresNameTheCallAndCloseTheFile) {
  temp_folder folder;
  write_file(folder.file("f"), "content");
  const std::size_t descriptors = open_descriptors();
  struct failure_case {
    std::string path;
    long flags;
    long length;
    const char* call;
  };
  // In the last two rows the file opens but the length is refused: -2 is not the -1 that asks for
  // the file's size, and 1L << 31 is one more than INT_MAX.
  const failure_case cases[] = {
      {folder.file("missing"), O_RDONLY, -1, "'open'"},
      {folder.path(), O_RDONLY, -1, "'mmap'"},  // a folder opens but cannot be mapped
      {folder.file("f"), O_RDWR, -2, "'mmap'"},
      {folder.file("f"), O_RDWR, 1L << 31, "'mmap'"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.length));
    const std::string failure = failure_of([&] { map_file(c.path, c.flags, c.length); });
    EXPECT_NE(failure.find(c.call), std::string::npos) << failure;
    EXPECT_NE(failure.find("called in '_mmap_open'"), std::string::npos) << failure;
    EXPECT_NE(failure.find("[" + c.path + "]"), std::string::npos) << failure;
    // Compared in each round, so a descriptor lost by one case is reported under that case's
    // trace.
    EXPECT_EQ(open_descriptors(), descriptors);
  }
  EXPECT_EQ(read_file(folder.file("f")), "content");  // a refused length extends nothing
  vopa::mmap_close(nullptr);
}

}  // namespace
