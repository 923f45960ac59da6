/*
 * Exercises the reader that splits option text into tokens and braced lists. Reading moves one
 * position forward in the context: lang_pop skips white space and takes one quoted or plain token,
 * and lang_pop_list takes tokens between an opening and a closing brace. Damaged quoting is
 * tolerated and still gives a token, whereas a missing brace throws an error that names the brace
 * expected.
 */
#include "riro/lang_pactx.h"

#include <gtest/gtest.h>

#include <set>

#include "base/exception.h"

namespace {

std::vector<std::string> all_tokens(const std::string& text) {
  riro::lang_pactx context(text);
  std::vector<std::string> tokens;
  for (;;) {
    // White space must go before the end check. Otherwise blanks at the end of the text would
    // yield one more, empty token.
    context.skip_ws();
    if (context.at_end()) return tokens;
    std::string token;
    riro::lang_pop(context, token);
    tokens.push_back(token);
  }
}

struct token_case {
  const char* name;
  std::string text;
  std::vector<std::string> tokens;
};
// Lets a failing case be reported by its name instead of a dump of its bytes.
void PrintTo(const token_case& c, std::ostream* out) { *out << c.name; }

// A \x escape takes two digits: \x4a is 4 * 16 + 10 = 74, the letter J. In \xg1 the g counts as
// zero, which leaves 0 * 16 + 1 = 1. The nul case gives its length, 3, since a plain literal would
// stop at the zero byte.
const token_case token_cases[] = {
    {"escaped_quote", R"("a\"b" cd)", {"a\"b", "cd"}},
    {"hex", R"("\x41\x4a\x6b")", {"AJk"}},
    {"hex_non_digit_counts_as_zero", R"("\xg1")", {"\x01"}},
    {"line_feed_continuation", "\"ab\\\ncd\"", {"abcd"}},
    {"crlf_continuation", "\"ab\\\r\ncd\"", {"abcd"}},
    {"cr_continuation", "\"ab\\\rcd\"", {"abcd"}},
    {"letters", R"("\a\b\f\n\r\t\v")", {"\a\b\f\n\r\t\v"}},
    {"nul", R"("x\0y")", {std::string("x\0y", 3)}},
    {"backslash", R"("\\")", {"\\"}},
    {"other_character", R"("\q\ ")", {"q "}},
    {"empty_quoted", R"("" x)", {"", "x"}},
    {"plain_tokens", "\t a  b\r\nc ", {"a", "b", "c"}},
    {"quote_inside_plain", R"(a"b)", {"a\"b"}},
    {"quoted_runs_into_next", R"("a"b)", {"a", "b"}},
    {"unterminated_quote", R"("abc)", {"abc"}},
    {"backslash_at_end", "\"abc\\", {"abc"}},
    {"short_hex_at_end", R"("ab\x4)", {"ab"}},
};

class LangPop : public testing::TestWithParam<token_case> {};

TEST_P(LangPop, ReadsTokens) { EXPECT_EQ(all_tokens(GetParam().text), GetParam().tokens); }

INSTANTIATE_TEST_SUITE_P(Cases, LangPop, testing::ValuesIn(token_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LangPactx, PlainTokenLeavesThePositionOnTheWhiteSpace) {
  const std::string text = "  abc def";
  riro::lang_pactx context(text);
  std::string token = "old";
  riro::lang_pop(context, token);
  EXPECT_EQ(token, "abc");
  // Two blanks and three letters were read; the blank after abc is left for the next read.
  EXPECT_EQ(context.position, 5u);
}

TEST(LangPactx, AtTheEndAnEmptyTokenIsRead) {
  const std::string text = "   ";
  riro::lang_pactx context(text);
  std::string token = "old";
  riro::lang_pop(context, token);
  EXPECT_EQ(token, "");
  EXPECT_EQ(context.position, 3u);
}

TEST(LangPactx, PeekMaybeAccept) {
  const std::string text = "{ab";
  riro::lang_pactx context(text);
  EXPECT_TRUE(context.peek("{a"));
  EXPECT_FALSE(context.peek("{abc"));
  EXPECT_EQ(context.position, 0u);
  // A failed match leaves the position at 0, so the brace can still be taken next.
  EXPECT_FALSE(context.maybe("a"));
  EXPECT_TRUE(context.maybe("{"));
  EXPECT_EQ(context.position, 1u);
  context.accept("ab");
  EXPECT_TRUE(context.at_end());
  EXPECT_TRUE(context.peek(""));
  try {
    context.accept("}");
    ADD_FAILURE() << "no exception";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), "/riro/lang_pactx:Parse error, [}] expected");
  }
}

TEST(LangPopList, ReadsABracedSetOfTokens) {
  const std::string text = R"(  { a "b c" a })";
  riro::lang_pactx context(text);
  // The old entry must be gone afterwards: the list replaces the set's content and does not add to
  // it.
  std::set<std::string> tokens{"stale"};
  riro::lang_pop_list(context, tokens);
  EXPECT_EQ(tokens, (std::set<std::string>{"a", "b c"}));
  EXPECT_TRUE(context.at_end());
}

TEST(LangPopList, EmptyListAndTextAfterIt) {
  const std::string text = "{}rest";
  riro::lang_pactx context(text);
  std::set<std::string> tokens;
  riro::lang_pop_list(context, tokens);
  EXPECT_TRUE(tokens.empty());
  EXPECT_EQ(context.position, 2u);
}

std::string list_error(const std::string& text) {
  riro::lang_pactx context(text);
  std::set<std::string> tokens;
  try {
    riro::lang_pop_list(context, tokens);
  } catch (const vopa::exception& e) {
    EXPECT_LE(context.position, text.size());
    return e.what();
  }
  return "no exception";
}

TEST(LangPopList, RefusesAListWithoutItsBraces) {
  EXPECT_EQ(list_error("a b }"), "/riro/lang_pactx:Parse error, [{] expected");
  EXPECT_EQ(list_error(""), "/riro/lang_pactx:Parse error, [{] expected");
  // A list that never closes ends at the end of the text.
  EXPECT_EQ(list_error("{ a b "), "/riro/lang_pactx:Parse error, [}] expected");
  EXPECT_EQ(list_error("{"), "/riro/lang_pactx:Parse error, [}] expected");
  // The unclosed quote swallows the brace, so the token runs to the end of the text and no brace
  // is left.
  EXPECT_EQ(list_error(R"({ a "b })"), "/riro/lang_pactx:Parse error, [}] expected");
  // A plain token ends only at white space, so "a}" is one token and the list never closes. A
  // closing brace needs a blank before it here.
  EXPECT_EQ(list_error("{a}"), "/riro/lang_pactx:Parse error, [}] expected");
}

}  // namespace
