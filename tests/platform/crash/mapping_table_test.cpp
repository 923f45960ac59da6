/*
 * Checks how mapping_table turns text in the format of /proc/self/maps and smaps into entries.
 * Most tests write a literal text to a temporary file through table_fixture, let the table read
 * it, then compare entries, flags and the truncated mark; the last test reads the running
 * process's own files instead. The table works in three buffers that its caller supplies, so the
 * small sizes passed to the fixture are what bring a test to a limit.
 */
#include "platform/crash/mapping_table.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using platform::mapping;
using platform::mapping_table;

// A table over its own memory, read from a text written to a temporary file.
class table_fixture {
 public:
  explicit table_fixture(std::size_t capacity = 64, std::size_t paths = 4096, std::size_t chunk = 4096)
      : m_entries(capacity), m_paths(paths), m_chunk(chunk),
        m_table(m_entries.data(), capacity, m_paths.data(), paths, m_chunk.data(), chunk) {
    char pattern[] = "/tmp/qor_maps.XXXXXX";
    // mkstemp overwrites the X's in pattern with the name it chose, so the name can be copied only
    // after this call. The descriptor is closed at once because read() opens the file again by
    // name.
    const int fd = mkstemp(pattern);
    EXPECT_GE(fd, 0);
    close(fd);
    m_file = pattern;
  }
  ~table_fixture() { unlink(m_file.c_str()); }

  mapping_table& read(const std::string& text) {
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the table opens it; a named stream could still hold text in its buffer.
    // Truncating keeps an earlier text from showing through.
    std::ofstream(m_file, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(m_table.read(m_file.c_str()), 0);
    return m_table;
  }

 private:
  // The three buffers must stay declared before m_table: members are built in this order and
  // destroyed in reverse, so the storage exists when the table receives the pointers and outlasts
  // it.
  std::vector<mapping> m_entries;
  std::vector<char> m_paths;
  std::vector<char> m_chunk;
  mapping_table m_table;
  std::string m_file;
};

// Covers a path with a blank in it, a bracketed name, a shared mapping, a line with no path and no
// permissions, and two neighbouring mappings of one file.
const char sample_maps[] =
    "55d0c0a00000-55d0c0a02000 r--p 00000000 fe:01 1835071                    /usr/bin/qor test\n"
    "55d0c0a02000-55d0c0a07000 r-xp 00002000 fe:01 1835071                    /usr/bin/qor test\n"
    "55d0c1e2e000-55d0c1e4f000 rw-p 00000000 00:00 0                          [heap]\n"
    "7f1e2c000000-7f1e2c021000 rw-s 00000000 00:01 4096                       /memfd:shm (deleted)\n"
    "7f1e2c400000-7f1e2c401000 ---p 00000000 00:00 0 \n"
    "7ffd5a9f4000-7ffd5a9f8000 r--p 00000000 00:00 0                          [vvar]\n";

TEST(MappingTable, ReadsEveryFieldOfMapsLines) {
  table_fixture fixture;
  const mapping_table& table = fixture.read(sample_maps);
  ASSERT_EQ(table.size(), 6u);
  const mapping& text = table[1];
  EXPECT_EQ(text.start, 0x55d0c0a02000u);
  EXPECT_EQ(text.end, 0x55d0c0a07000u);
  EXPECT_EQ(text.offset, 0x2000u);
  EXPECT_TRUE(text.readable);
  EXPECT_FALSE(text.writable);
  EXPECT_TRUE(text.executable);
  EXPECT_FALSE(text.shared);
  // The device fe:01 is read as two hexadecimal numbers, while the inode beside it is decimal.
  EXPECT_EQ(text.dev_major, 0xfeu);
  EXPECT_EQ(text.dev_minor, 1u);
  EXPECT_EQ(text.inode, 1835071u);
  EXPECT_STREQ(text.path, "/usr/bin/qor test");  // blanks inside a path are kept
  // EXPECT_EQ on C strings compares addresses, so equal text in two separate copies would fail
  // here.
  EXPECT_EQ(table[0].path, table[1].path);        // consecutive mappings share the copy
  EXPECT_STREQ(table[2].path, "[heap]");
  EXPECT_TRUE(table[3].shared);
  EXPECT_STREQ(table[3].path, "/memfd:shm (deleted)");
  EXPECT_STREQ(table[4].path, "");
  EXPECT_FALSE(table[4].readable);
  EXPECT_FALSE(table.truncated());
}

TEST(MappingTable, SkipsLinesThatAreNotMappings) {
  table_fixture fixture;
  const std::vector<std::string> bad = {
      "",
      "garbage",
      "1000-2000 rw-p",                          // cut short
      "1000-2000 rw 00000000 00:00 0",          // permissions of three letters
      "2000-1000 rw-p 00000000 00:00 0",        // end before start
      "1000-2000 rw-p 00000000 00:00 x",        // inode not a number
      "Size:                  4 kB",
  };
  std::string text;
  for (const std::string& line : bad) text += line + "\n";
  // The one good line comes last, so it is found only if the reader carries on after each kind of
  // bad line.
  text += "1000-2000 rw-p 00000000 00:00 0\n";
  const mapping_table& table = fixture.read(text);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].start, 0x1000u);
}

// A VmFlags line applies to the mapping above it. Here dd sets dont_dump, and io or pf sets io;
// the third mapping carries sd, which must not be taken for dd.
TEST(MappingTable, TakesDumpAndDeviceFlagsFromSmaps) {
  table_fixture fixture;
  const mapping_table& table = fixture.read(
      "1000-2000 rw-p 00000000 00:00 0\n"
      "Size:                  4 kB\n"
      "VmFlags: rd wr mr mw me dd \n"
      "2000-3000 r--p 00000000 00:00 0   [vvar]\n"
      "VmFlags: rd mr pf io de dd\n"
      "3000-4000 rw-p 00000000 00:00 0\n"
      "VmFlags: rd wr mr mw me ac sd\n"
      "4000-5000 rw-p 00000000 00:00 0\n"
      "VmFlags: pf\n");
  ASSERT_EQ(table.size(), 4u);
  EXPECT_TRUE(table[0].dont_dump);
  EXPECT_FALSE(table[0].io);
  EXPECT_TRUE(table[1].dont_dump);
  EXPECT_TRUE(table[1].io);
  EXPECT_FALSE(table[2].dont_dump);
  EXPECT_FALSE(table[2].io);
  // This mapping lists pf without io, so pf alone is enough.
  EXPECT_TRUE(table[3].io);
}

// The flags of a mapping that did not fit must not land on the last one kept.
TEST(MappingTable, CutsAtItsCapacityAndKeepsFlagsWithTheirMapping) {
  table_fixture fixture(2);
  const mapping_table& table = fixture.read(
      "1000-2000 rw-p 00000000 00:00 0\n"
      "VmFlags: rd wr\n"
      "2000-3000 rw-p 00000000 00:00 0\n"
      "VmFlags: rd wr\n"
      "3000-4000 rw-p 00000000 00:00 0\n"
      "VmFlags: rd wr dd\n");
  ASSERT_EQ(table.size(), 2u);
  // Three mappings were offered to a table of two, and the loss of the third shows here.
  EXPECT_TRUE(table.truncated());
  EXPECT_FALSE(table[1].dont_dump);
}

TEST(MappingTable, CutsWhenThePathsRunOutOfRoom) {
  // With 16 bytes for paths, "/lib/a.so" takes 10 including its terminator and leaves 6, too few
  // for the 24 characters of the next path. The path that is kept without room reads as an empty
  // string, not as a shortened name.
  table_fixture fixture(64, 16);
  const mapping_table& table = fixture.read(
      "1000-2000 r--p 00000000 08:01 1 /lib/a.so\n"
      "2000-3000 r--p 00000000 08:01 2 /lib/much-longer-name.so\n"
      "3000-4000 rw-p 00000000 00:00 0\n");
  ASSERT_EQ(table.size(), 2u);
  EXPECT_STREQ(table[0].path, "/lib/a.so");
  EXPECT_STREQ(table[1].path, "");
  EXPECT_TRUE(table.truncated());
}

// Lines that cross the end of a chunk are joined; a line longer than the
// chunk is skipped and the next one read.
TEST(MappingTable, ReadsThroughASmallChunk) {
  // The first line has 45 characters and fits the 48-byte chunk, but the second starts near its
  // end and runs to 133, so it can never fit. Three of the four mappings remain.
  table_fixture fixture(64, 4096, 48);
  const std::string long_path(100, 'p');
  const mapping_table& table = fixture.read(
      "1000-2000 r--p 00000000 08:01 1 /lib/first.so\n"
      "2000-3000 r--p 00000000 08:01 2 /" + long_path + "\n"
      "3000-4000 r--p 00000000 08:01 3 /lib/third.so\n"
      "4000-5000 rw-p 00000000 00:00 0");  // no newline at the end
  ASSERT_EQ(table.size(), 3u);
  EXPECT_STREQ(table[0].path, "/lib/first.so");
  EXPECT_STREQ(table[1].path, "/lib/third.so");
  EXPECT_EQ(table[2].start, 0x4000u);
}

TEST(MappingTable, ReportsAFileThatCannotBeOpened) {
  table_fixture fixture;
  mapping_table& table = fixture.read(sample_maps);
  // The fixture has just read six entries, so a size of 0 afterwards shows that a failed read also
  // drops the old ones. The error comes back as the return value.
  EXPECT_EQ(table.read("/nonexistent/maps"), ENOENT);
  EXPECT_EQ(table.size(), 0u);
}

// Its address serves as a known point inside this program's executable mapping.
int a_function_of_this_program() { return 1; }

TEST(MappingTable, FindsThisProgramAndItsStackInProcSelfMaps) {
  for (const char* file : {"/proc/self/maps", "/proc/self/smaps"}) {
    SCOPED_TRACE(file);
    std::vector<mapping> entries(16384);
    std::vector<char> paths(1 << 20), chunk(65536);
    mapping_table table(entries.data(), entries.size(), paths.data(), paths.size(), chunk.data(), chunk.size());
    ASSERT_EQ(table.read(file), 0);
    const auto code = reinterpret_cast<std::uintptr_t>(&a_function_of_this_program);
    const auto stack = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    char exe[4096] = {};
    // readlink writes no terminator, so one byte of the zeroed array is held back to end the
    // string.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    bool found_code = false, found_stack = false;
    for (const mapping& m : table) {
      // The end of a mapping is the first address past it, hence the strict comparison.
      if (code >= m.start && code < m.end) {
        found_code = true;
        EXPECT_TRUE(m.executable);
        EXPECT_STREQ(m.path, exe);
      }
      if (stack >= m.start && stack < m.end) {
        found_stack = true;
        EXPECT_TRUE(m.readable && m.writable);
      }
    }
    EXPECT_TRUE(found_code);
    EXPECT_TRUE(found_stack);
  }
}

}  // namespace
