/*
 * Checks the lookup of one key in os-release text and the system version derived from it.
 * os_release_field answers with an empty string both for a missing key and for an empty value;
 * system_version builds on that by turning to the kernel release when VERSION_ID yields nothing.
 * The last test runs both on the real system.
 */
#include "platform/os_release.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/system_version.h"

namespace {

using platform::os_release_field;
using platform::system_version;

// /usr/lib/os-release of Debian 12.
const char debian_12[] = R"os(PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"
NAME="Debian GNU/Linux"
VERSION_ID="12"
VERSION="12 (bookworm)"
VERSION_CODENAME=bookworm
ID=debian
HOME_URL="https://www.debian.org/"
SUPPORT_URL="https://www.debian.org/support"
BUG_REPORT_URL="https://bugs.debian.org/"
)os";

// Ubuntu 22.04, which quotes every value.
const char ubuntu_2204[] = R"os(PRETTY_NAME="Ubuntu 22.04.4 LTS"
NAME="Ubuntu"
VERSION_ID="22.04"
VERSION="22.04.4 LTS (Jammy Jellyfish)"
VERSION_CODENAME=jammy
ID=ubuntu
ID_LIKE=debian
UBUNTU_CODENAME=jammy
)os";

// Arch Linux, a rolling release without VERSION_ID.
const char arch[] = R"os(NAME="Arch Linux"
PRETTY_NAME="Arch Linux"
ID=arch
BUILD_ID=rolling
ANSI_COLOR="38;2;23;147;209"
LOGO=archlinux-logo
)os";

TEST(OsReleaseField, ReadsValuesOfRealFiles) {
  EXPECT_EQ(os_release_field(debian_12, "VERSION_ID"), "12");
  EXPECT_EQ(os_release_field(debian_12, "VERSION_CODENAME"), "bookworm");
  EXPECT_EQ(os_release_field(debian_12, "PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(os_release_field(ubuntu_2204, "VERSION_ID"), "22.04");
  // The Arch text has no VERSION_ID line, and a missing key is an empty string, not an error.
  EXPECT_EQ(os_release_field(arch, "VERSION_ID"), "");
  EXPECT_EQ(os_release_field(arch, "BUILD_ID"), "rolling");
}

// Every case looks up NAME. Backslash escapes are resolved in double quotes but stay as they are
// in single quotes, a quote without its partner is part of the value, and the key must match
// whole: neither NAMES nor NAME_X answers for NAME. Of repeated assignments the last one counts,
// as in a shell.
TEST(OsReleaseField, FollowsTheShellRulesOfTheFile) {
  const struct {
    const char* name;
    std::string text;
    std::string value;
  } cases[] = {
      {"escapes in double quotes", R"(NAME="say \"hi\" \\ \$HOME \`x\`")",
       R"(say "hi" \ $HOME `x`)"},
      {"single quotes are literal", R"(NAME='a \"b\"')", R"(a \"b\")"},
      {"unquoted", "NAME=plain", "plain"},
      {"empty value", "NAME=", ""},
      {"lone quote kept", "NAME=\"", "\""},
      {"later assignment wins", "NAME=one\nNAME=two\n", "two"},
      {"comment skipped", "#NAME=commented\nNAME=real", "real"},
      {"prefix of another key", "NAMES=many\n", ""},
      {"longer key", "NAME_X=1\n", ""},
      {"blanks and carriage return around the line", "  NAME=x \r\n", "x"},
      {"no equals sign", "NAME\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(os_release_field(c.text, "NAME"), c.value) << c.name;
}

TEST(SystemVersion, PrefersVersionIdAndFallsBackToTheKernelRelease) {
  EXPECT_EQ(system_version(debian_12, "6.1.0-18-amd64"), "12");
  EXPECT_EQ(system_version(ubuntu_2204, "5.15.0-97-generic"), "22.04");
  // Without VERSION_ID the second argument comes back unchanged; with both texts empty, as below,
  // so is the version.
  EXPECT_EQ(system_version(arch, "6.7.4-arch1-1"), "6.7.4-arch1-1");
  EXPECT_EQ(system_version("", "6.7.4-arch1-1"), "6.7.4-arch1-1");
  EXPECT_EQ(system_version("", ""), "");
}

TEST(SystemVersion, ThisSystemHasOne) {
  EXPECT_FALSE(platform::read_os_release().empty());
  EXPECT_FALSE(system_version().empty());
}

}  // namespace
