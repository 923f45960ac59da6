/*
 * Checks the platform word, the cutting of a version text into three numbers and the packing of
 * those numbers into hexadecimal text. The last test uses the running system, with Python as an
 * independent reader of the os-release file.
 */
#include "os/platform_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "os_test_support.h"

namespace {

using vopa::os_version_from_text;
using vopa::os_version_hex;

TEST(Platform, IsTheWordTheServerKnows) { EXPECT_EQ(vopa::platform(), "mac"); }

TEST(OsVersionFromText, CutsTheTextIntoThreeNumbers) {
  const struct {
    std::string text;
    int major, minor, patch;
  } cases[] = {
      {"10.11", 10, 11, 0},
      {"10.9.5", 10, 9, 5},
      {"", 10, 4, 0},  // nothing read
      {"12", 12, 0, 0},
      {"22.04", 22, 4, 0},
      {"6.1.0-18-amd64", 6, 1, 0},  // a kernel release
      {"6.7.4-arch1-1", 6, 7, 4},
      {"1.2.3.4", 1, 2, 3},
      {"rolling", 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Both start at -1, so a part the function left unwritten would show. Missing parts read as 0,
    // while an empty text gives 10.4.0.
    int major = -1;
    int minor = -1;
    EXPECT_EQ(os_version_from_text(c.text, major, minor), c.patch) << '"' << c.text << '"';
    EXPECT_EQ(major, c.major) << '"' << c.text << '"';
    EXPECT_EQ(minor, c.minor) << '"' << c.text << '"';
  }
}

TEST(OsVersionHex, PacksEachPartIntoOneByte) {
  EXPECT_EQ(os_version_hex(10, 11, 0), "0xa0b00");
  EXPECT_EQ(os_version_hex(10, 9, 5), "0xa0905");
  EXPECT_EQ(os_version_hex(10, 4, 0), "0xa0400");
  EXPECT_EQ(os_version_hex(0, 0, 0), "0x0");
  EXPECT_EQ(os_version_hex(0, 0, 7), "0x7");
  // Modulo 256, 300 is 44 (0x2c), 257 is 1 and 511 is 255; a part above 255 does not spill into
  // its neighbour.
  EXPECT_EQ(os_version_hex(300, 257, 511), "0x2c01ff");  // each part modulo 256
}

TEST(OsVersionOsx, MatchesWhatPythonReadsFromOsRelease) {
  // Python's own reader of the os-release file; VERSION_ID when there is one.
  const std::string version_id = os_test::first_line(os_test::python(
      "import platform; print(platform.freedesktop_os_release().get('VERSION_ID', ''))"));
  if (version_id.empty()) GTEST_SKIP() << "this system has no VERSION_ID";

  int want_major = 0;
  int want_minor = 0;
  // The expected numbers come from the same parser, so this checks which text is read, not how it
  // is cut.
  const int want_patch = os_version_from_text(version_id, want_major, want_minor);
  int major = 0;
  int minor = 0;
  EXPECT_EQ(vopa::os_version_osx(major, minor), want_patch);
  EXPECT_EQ(major, want_major);
  EXPECT_EQ(minor, want_minor);
  EXPECT_EQ(vopa::os_version_osx(), os_version_hex(want_major, want_minor, want_patch));
}

}  // namespace
