/*
 * Checks read_minitar on archives built in memory: well-formed ones must give back their root and
 * entries, and broken ones must be refused with a message that names the fault. The minitar and
 * le32 helpers write lengths as given, so a case can claim more bytes than it holds. The refusal
 * tests go through failure_of, which turns the exception into text for the case tables to match.
 */
#include "package/minitar_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "package_test_support.h"

namespace {

using package_test::example_archive;
using package_test::le32;
using package_test::minitar;

// A read that succeeds gives a text without the read_minitar prefix, so the refusal tests fail on
// it as well.
std::string failure_of(const std::string& archive) {
  try {
    vopa::read_minitar(archive);
  } catch (const vopa::exception& e) {
    return e.what();
  }
  return "no failure";
}

TEST(MinitarReader, ReadsRootAndEntriesInOrder) {
  // The archive stays in a named variable because the root, names and data read from it are views
  // into its bytes, so it must outlive the result.
  const std::string archive = minitar("pkg", {{"a.txt", "abc"}, {"sub/dir/b", ""}, {"c", "x"}});
  const vopa::minitar_archive read = vopa::read_minitar(archive);
  EXPECT_EQ(read.root, "pkg");
  ASSERT_EQ(read.entries.size(), 3u);
  EXPECT_EQ(read.entries[0].name, "a.txt");
  EXPECT_EQ(read.entries[0].data, "abc");
  EXPECT_EQ(read.entries[1].name, "sub/dir/b");
  EXPECT_EQ(read.entries[1].data, "");
  EXPECT_EQ(read.entries[2].data, "x");

  const std::string empty = minitar("pkg", {});
  EXPECT_TRUE(vopa::read_minitar(empty).entries.empty());
  // Names are bytes: a blank, a backslash and dots inside a name are fine.
  const std::string odd = minitar("my pkg", {{"a\\b/.c/d..", ""}});
  EXPECT_EQ(vopa::read_minitar(odd).entries.size(), 1u);
}

TEST(MinitarReader, RefusesNamesThatLeaveTheRootFolder) {
  // The explicit length keeps the bytes after the NUL; built from the literal alone, the name
  // would be just "a".
  const std::string nul_name("a\0b", 3);
  const struct {
    std::string root;
    std::string entry;
  } cases[] = {
      {"../x", "a"},     {"..", "a"},       {".", "a"},
      {"", "a"},         {"a/b", "a"},      {"/x", "a"},
      {nul_name, "a"},   {"pkg", "../b"},   {"pkg", "/b"},
      {"pkg", "a/../b"}, {"pkg", ".."},     {"pkg", "a/.."},
      {"pkg", "./a"},    {"pkg", "a//b"},   {"pkg", "a/"},
      {"pkg", ""},       {"pkg", nul_name}, {"pkg", "a/" + nul_name},
  };
  for (const auto& c : cases) {
    // The bad entry comes second, so checking the first name alone is not enough. In the root
    // cases both entries are fine and only the root can cause the refusal.
    const std::string archive = minitar(c.root, {{"fine", "1"}, {c.entry, "2"}});
    const std::string failure = failure_of(archive);
    EXPECT_NE(failure.find("Error in 'read_minitar'"), std::string::npos)
        << "root '" << c.root << "' entry '" << c.entry << "': " << failure;
  }
}

TEST(MinitarReader, RefusesLengthsPastTheEndAndOversizeFields) {
  // The example is 44 bytes long. Dropping the last 20 leaves 24, which ends right after the data
  // length of entry 1, so its 3 data bytes are missing.
  const std::string good = example_archive();
  // One more than a signed 32-bit integer holds. The cases using it also lack the bytes they
  // claim, yet expect the text that quotes the number, so the size limit has to be tested before
  // the remaining input.
  const std::string huge = le32(0x80000000u);
  const std::string header = le32(3) + "pkg";
  const struct {
    const char* what;
    std::string archive;
    const char* reason;
  } cases[] = {
      {"empty", "", "root name length runs past the end"},
      {"root name cut", le32(10) + "pkg", "root name runs past the end"},
      {"no entry count", header, "entry count runs past the end"},
      {"count beyond the entries", header + le32(3) + good.substr(header.size() + 4),
       "entry 3 name length runs past the end"},
      {"data cut short", good.substr(0, good.size() - 20), "runs past the end"},
      {"data length past the end", header + le32(1) + le32(1) + "a" + le32(100) + "abc",
       "entry 1 data runs past the end"},
      {"length field cut", header + le32(1) + "\x01\x00", "entry 1 name length runs past"},
      {"root length 2^31", huge + "pkg", "root name length of 2147483648 is too large"},
      {"entry count 2^31", header + huge, "entry count of 2147483648 is too large"},
      {"name length 2^31", header + le32(1) + huge, "entry 1 name length of 2147483648"},
      {"data length 2^31", header + le32(1) + le32(1) + "a" + huge,
       "entry 1 data length of 2147483648"},
      {"data length all ones", header + le32(1) + le32(1) + "a" + le32(0xffffffffu), "too large"},
  };
  for (const auto& c : cases) {
    const std::string failure = failure_of(c.archive);
    EXPECT_NE(failure.find("Error in 'read_minitar'"), std::string::npos)
        << c.what << ": " << failure;
    EXPECT_NE(failure.find(c.reason), std::string::npos) << c.what << ": " << failure;
  }
}

}  // namespace
