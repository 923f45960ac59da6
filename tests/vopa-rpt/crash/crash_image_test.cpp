/*
 * Checks how list_images and find_image turn a process's memory map into loaded images. Each test
 * describes mappings with line(), and images_of() writes that text to a file, has the mapping
 * table read it and lists the images found. Permissions, offsets, inodes and paths are invented,
 * but the addresses belong to pages that SetUp really mapped, because the magic at an image's
 * start is read from memory.
 */
#include "crash/crash_image.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace {

using vopa::crash_image;

// Four pages of this process that the tests describe as mapped files; the
// first two hold an ELF header's magic, the third does not.
class CrashImages : public testing::Test {
 protected:
  void SetUp() override {
    m_page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* base = mmap(nullptr, 4 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(base, MAP_FAILED);
    m_base = static_cast<unsigned char*>(base);
    // The literal is split because a hex escape takes every hex digit that follows, so "\x7fELF"
    // would swallow the E.
    std::memcpy(m_base, "\x7f" "ELF", 4);
    std::memcpy(m_base + m_page, "\x7f" "ELF", 4);
    std::memcpy(m_base + 2 * m_page, "\xca\xfe\xba\xbe", 4);
  }
  void TearDown() override { munmap(m_base, 4 * m_page); }

  std::uintptr_t page(std::size_t number) const { return reinterpret_cast<std::uintptr_t>(m_base) + number * m_page; }

  // One maps line for pages [first, last).
  std::string line(std::size_t first, std::size_t last, const char* perms, std::size_t offset, int inode,
                   const char* path) const {
    char out[512];
    // The end address is exclusive, as in /proc/self/maps: line(1, 2, "r-xp", 0x1000, ...) runs
    // from page(1) to page(2) with the offset written as 00001000.
    std::snprintf(out, sizeof(out), "%lx-%lx %s %08zx 08:01 %d %s\n", static_cast<unsigned long>(page(first)),
                  static_cast<unsigned long>(page(last)), perms, offset, inode, path);
    return out;
  }

  // The images of the described mappings; -1 as list_images gives it.
  ssize_t images_of(const std::string& maps, std::vector<crash_image>& images) {
    qor_test::write_file(m_folder.file("maps"), maps);
    m_table = platform::mapping_table(m_entries, 16, m_paths, sizeof(m_paths), m_chunk, sizeof(m_chunk));
    EXPECT_EQ(m_table.read(m_folder.file("maps").c_str()), 0);
    images.resize(8);
    const ssize_t count = vopa::list_images(m_table, images.data(), images.size());
    // A count of -1 must become 0 here, since converted to size_t it would ask for an enormous
    // vector.
    images.resize(count < 0 ? 0 : static_cast<std::size_t>(count));
    return count;
  }

  std::size_t m_page = 0;
  unsigned char* m_base = nullptr;
  qor_test::temp_folder m_folder;
  platform::mapping m_entries[16];
  char m_paths[1024];
  char m_chunk[4096];
  platform::mapping_table m_table;
};

// A library: its header, its code, its data, then its anonymous bss.
TEST_F(CrashImages, TakesARunOfOneFileUpToItsLastCode) {
  std::vector<crash_image> images;
  // The run of one path and inode covers pages 0 to 2, but its last executable mapping ends at
  // page(2), so the data page and the bss stay outside the image.
  ASSERT_EQ(images_of(line(0, 1, "r--p", 0, 7, "/lib/libqor.so") + line(1, 2, "r-xp", 0x1000, 7, "/lib/libqor.so") +
                          line(2, 3, "rw-p", 0x2000, 7, "/lib/libqor.so") + line(3, 4, "rw-p", 0, 0, ""),
                      images),
            1);
  EXPECT_EQ(images[0].load_address, page(0));
  EXPECT_EQ(images[0].end, page(2));
  EXPECT_STREQ(images[0].path, "/lib/libqor.so");

  // The range is half open: page(2) - 1 is the last address inside, and page(2) itself belongs to
  // no image.
  EXPECT_EQ(vopa::find_image(images.data(), 1, page(0)), &images[0]);
  EXPECT_EQ(vopa::find_image(images.data(), 1, page(2) - 1), &images[0]);
  EXPECT_EQ(vopa::find_image(images.data(), 1, page(2)), nullptr);
  EXPECT_EQ(vopa::find_image(images.data(), 1, page(0) - 1), nullptr);
}

TEST_F(CrashImages, LeavesOutRunsThatAreNotLoadedImages) {
  // Page 0 holds the ELF magic in every case, so the description alone must rule the run out: no
  // executable mapping, no file, a first offset of 0x1000 instead of 0, or a first page without
  // read permission.
  const struct {
    const char* name;
    std::string maps;
  } cases[] = {
      {"data file", line(0, 2, "r--p", 0, 7, "/usr/share/fonts/a.ttf")},
      {"anonymous code", line(0, 2, "r-xp", 0, 0, "")},
      {"no header mapped", line(0, 2, "r-xp", 0x1000, 7, "/lib/libqor.so")},
      {"unreadable header", line(0, 1, "---p", 0, 7, "/lib/libqor.so") + line(1, 2, "r-xp", 0x1000, 7, "/lib/libqor.so")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<crash_image> images;
    EXPECT_EQ(images_of(c.maps, images), 0);
  }
}

// Runs split where the file changes: another path, or the same path with
// another inode (a library replaced on disk and loaded again).
TEST_F(CrashImages, SplitsRunsWhereTheFileChanges) {
  for (const char* second : {"/lib/b.so", "/lib/a.so"}) {
    SCOPED_TRACE(second);
    std::vector<crash_image> images;
    // With "/lib/a.so" as the second path, only the inodes 7 and 8 tell the two runs apart.
    ASSERT_EQ(images_of(line(0, 1, "r-xp", 0, 7, "/lib/a.so") + line(1, 2, "r-xp", 0, 8, second), images), 2);
    EXPECT_EQ(images[0].end, page(1));
    EXPECT_EQ(images[1].load_address, page(1));
    EXPECT_STREQ(images[1].path, second);
  }
}

TEST_F(CrashImages, RefusesAnImageWithoutAnElfHeader) {
  std::vector<crash_image> images;
  testing::internal::CaptureStderr();
  // Page 2 starts with the bytes ca fe ba be, which read as a little-endian 32-bit number give the
  // bebafeca of the message. One such image fails the whole listing.
  EXPECT_EQ(images_of(line(2, 4, "r-xp", 0, 9, "/lib/odd.so"), images), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "VopaCrashDump: Unknown ELF header magic: bebafeca\n");
}

}  // namespace
