/*
 * Compares the measured free and total bytes of a volume with what Python reads through statvfs
 * for the same folder. Each comparison asks Python first and the tested function second, so the
 * free figure gets a tolerance while the total must match exactly. A path that does not exist must
 * throw.
 */
#include "os/disk_space.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/exception.h"
#include "os_test_support.h"
#include "support/test_files.h"

namespace {

// The free and total bytes python's os.statvfs gives for the folder, under
// the same rule: what an unprivileged user may write, all free blocks for
// root.
void python_disk_space(const std::string& folder, unsigned long long& free,
                       unsigned long long& total) {
  // Both block counts are multiplied by f_frsize, the unit statvfs counts them in, to get bytes.
  std::istringstream figures(
      os_test::python("import os, sys\n"
                      "s = os.statvfs(sys.argv[1])\n"
                      "free = s.f_bfree if os.geteuid() == 0 else s.f_bavail\n"
                      "print(free * s.f_frsize, s.f_blocks * s.f_frsize)\n",
                      {folder}));
  figures >> free >> total;
  // ASSERT macros need a function returning void, so the figures go out through references.
  ASSERT_FALSE(figures.fail());
}

// Other programs write to the volume between the two reads.
constexpr unsigned long long free_drift = 256ull << 20;

TEST(DiskSpace, MatchesPythonsStatvfs) {
  qor_test::temp_folder folder;
  unsigned long long want_free = 0;
  unsigned long long want_total = 0;
  python_disk_space(folder.path(), want_free, want_total);

  unsigned long long free = 0;
  unsigned long long total = 0;
  vopa::disk_space(free, total, folder.path());
  EXPECT_EQ(total, want_total);
  EXPECT_LE(free, total);
  // EXPECT_NEAR works on doubles, and its tolerance here is 256 MiB either way.
  EXPECT_NEAR(static_cast<double>(free), static_cast<double>(want_free),
              static_cast<double>(free_drift));
}

TEST(DiskSpace, AnEmptyPathMeasuresTheCurrentFolder) {
  unsigned long long want_free = 0;
  unsigned long long want_total = 0;
  python_disk_space(".", want_free, want_total);

  unsigned long long free = 0;
  unsigned long long total = 0;
  // The expected figures were taken for ".", which the empty path must equal.
  vopa::disk_space(free, total, "");
  EXPECT_EQ(total, want_total);
  EXPECT_NEAR(static_cast<double>(free), static_cast<double>(want_free),
              static_cast<double>(free_drift));
}

TEST(DiskSpace, AMissingPathThrowsAndLeavesTheFiguresAlone) {
  qor_test::temp_folder folder;
  // Two different nonzero values, so that zeroing or swapping the figures before the throw would
  // show.
  unsigned long long free = 1;
  unsigned long long total = 2;
  try {
    vopa::disk_space(free, total, folder.file("missing"));
    FAIL() << "measured a missing folder";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'disk_space'");
  }
  EXPECT_EQ(free, 1u);
  EXPECT_EQ(total, 2u);
}

}  // namespace
