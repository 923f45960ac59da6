#include "base/lines.h"

#include <gtest/gtest.h>

namespace {

using list = std::vector<std::string>;

TEST(Lines, FindEolStepsOverEachKindOfBreak) {
  const std::string text = "a\nb\r\nc\rd";
  const char* p = text.data();
  const char* end = p + text.size();
  list found;
  while (p != end) {
    const char* start = p;
    const char* eol = find_eol(&p, end);
    found.emplace_back(start, eol);
  }
  EXPECT_EQ(found, (list{"a", "b", "c", "d"}));
}

TEST(Lines, FindEolWithoutBreakReturnsTheEnd) {
  const std::string text = "abc";
  const char* p = text.data();
  const char* end = p + text.size();
  EXPECT_EQ(find_eol(&p, end), end);
  EXPECT_EQ(p, end);
}

TEST(Lines, GetLines) {
  struct lines_case {
    std::string text;
    list lines;
  };
  const lines_case cases[] = {
      {"\xEF\xBB\xBFx\r\ny\n", {"x", "y"}},
      {"x\n\ny", {"x", "", "y"}},
      {"x\r\r\n", {"x", ""}},
      {"\n", {""}},
      {"", {}},
      {"\xEF\xBB\xBF", {}},
      {"\xEF\xBBx", {"\xEF\xBBx"}},
      {"a\n\xEF\xBB\xBF" "b", {"a", "\xEF\xBB\xBF" "b"}},  // only a leading mark is skipped
  };
  for (const lines_case& c : cases) {
    list lines{"kept"};
    get_lines(c.text, lines);
    list expected{"kept"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(lines, expected) << testing::PrintToString(c.text);
  }
}

}  // namespace
