#include "base/tokens.h"

#include <gtest/gtest.h>

#include "base/exception.h"

namespace {

using list = std::vector<std::string>;

TEST(Tokens, TokenizeKeepsEmptyPiecesAndGetTokensDropsThem) {
  struct split_case {
    std::string text;
    std::string separators;
    list tokenized;
    list tokens;
  };
  const split_case cases[] = {
      {"a,,b,", ",", {"a", "", "b", ""}, {"a", "b"}},
      {"", ",", {""}, {}},
      {",", ",", {"", ""}, {}},
      {"a;b c", " ;", {"a", "b", "c"}, {"a", "b", "c"}},
      {"a;;b  c", " ;", {"a", "", "b", "", "c"}, {"a", "b", "c"}},
      {"a,b", "", {"a,b"}, {"a,b"}},
  };
  for (const split_case& c : cases) {
    SCOPED_TRACE(c.text + " at [" + c.separators + "]");
    list tokenized, tokens;
    tokenize(&tokenized, c.text, c.separators);
    get_tokens(&tokens, c.text, c.separators);
    EXPECT_EQ(tokenized, c.tokenized);
    EXPECT_EQ(tokens, c.tokens);
    if (c.separators.size() == 1) {
      list by_char_tokenized, by_char_tokens;
      tokenize(&by_char_tokenized, c.text, c.separators[0]);
      get_tokens(&by_char_tokens, c.text, c.separators[0]);
      EXPECT_EQ(by_char_tokenized, c.tokenized);
      EXPECT_EQ(by_char_tokens, c.tokens);
    }
  }
}

TEST(Tokens, SplittersAppendToTheList) {
  list l{"x"};
  tokenize(&l, "a,b", ',');
  get_tokens(&l, ",c,", ',');
  EXPECT_EQ(l, (list{"x", "a", "b", "c"}));
}

TEST(Tokens, JoinNTokensStopsAtTheEndOfTheList) {
  const list abc{"a", "b", "c"};
  EXPECT_EQ(join_ntokens(",", abc, 1, 5), "b,c");
  EXPECT_EQ(join_ntokens(",", abc, 0, 2), "a,b");
  EXPECT_EQ(join_ntokens(",", abc, 1, std::string::npos), "b,c");
  EXPECT_EQ(join_ntokens(",", abc, 3, 1), "");
  EXPECT_EQ(join_ntokens(",", abc, 1, 0), "");
  EXPECT_EQ(join_tokens(", ", abc), "a, b, c");
  EXPECT_EQ(join_tokens(",", {}), "");
}

TEST(Tokens, SplitStringCutsAtTheFirstSeparatorOnly) {
  EXPECT_EQ(split_string("k: v: w", ": "), (list{"k", "v: w"}));
  EXPECT_EQ(split_string("none", ": "), (list{"none"}));
  EXPECT_EQ(split_string("a=", "="), (list{"a", ""}));
}

TEST(Tokens, ReplaceAllDoesNotRescanWhatItInserted) {
  std::string text = "aaa";
  EXPECT_TRUE(replace_all(text, "a", "aa"));
  EXPECT_EQ(text, "aaaaaa");

  text = "xabcabx";
  EXPECT_TRUE(replace_all(text, "ab", ""));
  EXPECT_EQ(text, "xcx");

  text = "abab";
  EXPECT_TRUE(replace_all(text, "aba", "X"));
  EXPECT_EQ(text, "Xb");

  text = "plain";
  EXPECT_FALSE(replace_all(text, "q", "r"));
  EXPECT_EQ(text, "plain");
  EXPECT_FALSE(replace_all(text, "", "r"));
  EXPECT_EQ(text, "plain");
}

TEST(Tokens, StrtokSkipsLeadingDelimitersAndCutsOneToken) {
  std::string text = "  a b";
  EXPECT_EQ(strtok(&text, " "), "a");
  EXPECT_EQ(text, "b");
  EXPECT_EQ(strtok(&text, " "), "b");
  EXPECT_EQ(text, "");

  text = "--x----y";
  EXPECT_EQ(strtok(&text, "--"), "x");
  EXPECT_EQ(text, "--y");
}

TEST(Tokens, StrtokThrowsWhenOnlyDelimitersAreLeft) {
  for (std::string text : {"   ", ""}) {
    try {
      strtok(&text, " ");
      ADD_FAILURE() << "no exception";
    } catch (const vopa::exception& e) {
      EXPECT_STREQ(e.what(), ":Error in 'strtok'");
    }
    EXPECT_EQ(text, "");  // the leading delimiters are gone
  }
}

TEST(Tokens, TrimRemovesTabsLineBreaksAndSpacesOnly) {
  std::string text = "\t\r\n x y \v\n";
  trim(&text);
  EXPECT_EQ(text, "x y \v");
  text = " \t ";
  trim(&text);
  EXPECT_EQ(text, "");
}

TEST(Tokens, PrefixAndSuffixTests) {
  EXPECT_TRUE(starts_with("abc", "ab"));
  EXPECT_TRUE(starts_with("abc", ""));
  EXPECT_FALSE(starts_with("ab", "abc"));
  EXPECT_FALSE(starts_with("abc", "b"));
  EXPECT_TRUE(ends_with("abc", "bc"));
  EXPECT_FALSE(ends_with("bc", "abc"));
  EXPECT_FALSE(ends_with("abc", "ab"));

  EXPECT_TRUE(starts_with_ignores_case("Content-Type: x", "content-TYPE"));
  EXPECT_FALSE(starts_with_ignores_case("Con", "content"));
  // Only ASCII letters fold: bytes from 0x80 up compare as they are.
  EXPECT_FALSE(starts_with_ignores_case("\xc3\x84", "\xc3\xa4"));
  EXPECT_TRUE(starts_with_ignores_case("\xc3\x84X", "\xc3\x84x"));
}

}  // namespace
