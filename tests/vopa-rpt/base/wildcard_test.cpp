#include "base/wildcard.h"

#include <gtest/gtest.h>

#include "base/exception.h"

namespace {

struct wildcard_case {
  std::string text;
  std::string pattern;
  bool matches;
};

TEST(Wildcard, Matches) {
  const wildcard_case cases[] = {
      {"plugin.desktop.dylib", "*.desktop*", true},
      {"plugin.courier.dylib", "*.desktop*", false},
      {"", "?", false},
      {"", "**", true},
      {"", "", true},
      {"a", "", false},
      {"bab", "a*", false},
      {"abc", "a?c", true},
      {"abc", "A?c", false},
      {"ab", "a??", false},
      {"abcbd", "*b?", true},
      {"abcbd", "a*b*d", true},
      {"abcbe", "a*b*d", false},
      {"mississippi", "m*iss*ppi", true},
      {"x*y", "x*y", true},
      {std::string("a\0b", 3), "a?b", true},
  };
  for (const wildcard_case& c : cases) {
    EXPECT_EQ(match_wildcard(c.text, c.pattern, 100000), c.matches)
        << "'" << c.text << "' against '" << c.pattern << "'";
  }
}

TEST(Wildcard, ByteRangesMatchOnlyTheirPart) {
  const std::string text = "abcdef";
  const std::string pattern = "b*d]ignored";
  EXPECT_TRUE(match_wildcard(text.data() + 1, text.data() + 4, pattern.data(), pattern.data() + 3,
                             10));
}

TEST(Wildcard, NoLimitIsNeededWithoutAStar) {
  EXPECT_TRUE(match_wildcard("abc", "a?c", 0));
}

TEST(Wildcard, ALimitOfZeroThrowsAtTheFirstTry) {
  try {
    match_wildcard("abc", "a*", 0);
    ADD_FAILURE() << "no exception";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'match_wildcard'");
  }
}

TEST(Wildcard, EveryTryOfAStarCostsOneUnit) {
  // "*" against "ab" tries positions 0, 1 and 2.
  EXPECT_TRUE(match_wildcard("ab", "*", 3));
  EXPECT_THROW(match_wildcard("ab", "*", 2), vopa::exception);
}

TEST(Wildcard, HostilePatternEndsAtTheLimitInsteadOfRunningOn) {
  const std::string text(4000, 'a');
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*b";
  EXPECT_THROW(match_wildcard(text, pattern, 100000), vopa::exception);
}

TEST(Wildcard, ManyStarsUseTheHeapPartOfTheStack) {
  std::string pattern;
  std::string text;
  for (int i = 0; i < 40; ++i) {
    pattern += "*x";
    text += "yx";
  }
  EXPECT_TRUE(match_wildcard(text, pattern, 100000));
  EXPECT_TRUE(match_wildcard(text + "yz", pattern + "?z", 100000));
}

}  // namespace
