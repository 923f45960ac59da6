#include "base/strings.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(RiroStrings, ChompRemovesEveryTrailingLineBreak) {
  std::string text = "line\r\n\n\r";
  riro::chomp(text);
  EXPECT_EQ(text, "line");
  text = "\n\r";
  riro::chomp(text);
  EXPECT_EQ(text, "");
  text = "a\nb";
  riro::chomp(text);
  EXPECT_EQ(text, "a\nb");
}

TEST(RiroStrings, SplitTakesTheSeparatorSetFirstAndDropsEmptyPieces) {
  EXPECT_EQ(riro::split(" ", "HTTP/1.1  200   OK"),
            (std::vector<std::string>{"HTTP/1.1", "200", "OK"}));
  EXPECT_EQ(riro::split(",;", ";a,,b;"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(riro::split(" ", "   ").empty());
}

TEST(RiroStrings, JoinWritesElementsWithTheSeparator) {
  EXPECT_EQ(riro::join(", ", std::vector<std::string>{"a", "b", "c"}), "a, b, c");
  EXPECT_EQ(riro::join("-", std::set<int>{3, 1, 2}), "1-2-3");
  EXPECT_EQ(riro::join("-", std::vector<std::string>{}), "");
}

TEST(RiroStrings, TrimTakesTheCharacterSetFirst) {
  EXPECT_EQ(riro::trim(" ", "  value  "), "value");
  EXPECT_EQ(riro::trim(" ", "\t value\t"), "\t value\t");
  EXPECT_EQ(riro::trim("xy", "xyaxby"), "axb");
  EXPECT_EQ(riro::trim(" ", "   "), "");
}

TEST(RiroStrings, LcChangesOnlyAsciiCapitals) {
  EXPECT_EQ(riro::lc("Content-LENGTH: 5"), "content-length: 5");
  EXPECT_EQ(riro::lc("\xC3\x84\xC0\xFF@[`{"), "\xC3\x84\xC0\xFF@[`{");
}

}  // namespace
