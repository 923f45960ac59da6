/*
 * Pins down how vopa::parse_cmdline splits a line into arguments, with and without the special
 * rule for a leading program name. A table of named cases drives one parameterized test, and two
 * further tests start from a list that already holds an entry.
 */
#include "base/cmdline.h"

#include <gtest/gtest.h>

namespace {

using list = std::vector<std::string>;

struct cmdline_case {
  const char* name;
  std::string line;
  bool first_is_program;
  list arguments;
};
// Makes googletest show a failing case by its name.
void PrintTo(const cmdline_case& c, std::ostream* out) { *out << c.name; }

// Outside the program name, a backslash before a quote makes the quote plain text, so of the two
// in a\\"b the first stays and the second is used up. A quote groups words only at the start of a
// token.
const cmdline_case cmdline_cases[] = {
    {"program_and_quoted", R"(prog a "b c" "")", true, {"prog", "a", "b c", ""}},
    {"quoted_program_runs_on", R"("my prog"x y)", true, {"my prog", "x", "y"}},
    {"quoted_program_keeps_backslashes", R"("C:\dir\"x)", true, {R"(C:\dir\)", "x"}},
    {"empty_program_before_space", " a", true, {"", "a"}},
    {"empty_line_program", "", true, {""}},
    {"program_ends_at_tab", "p\t\tq", true, {"p", "q"}},
    {"escaped_quotes", R"("say \"hi\"")", false, {R"(say "hi")"}},
    {"unterminated_quote", R"("abc)", false, {"abc"}},
    {"quote_ends_token", R"("ab"cd)", false, {"ab", "cd"}},
    {"quotes_inside_plain_token", R"(ab"c d")", false, {"ab\"c", "d\""}},
    {"two_backslashes_and_quote", R"("a\\"b")", false, {R"(a\"b)"}},
    {"empty_quoted", R"("" x)", false, {"", "x"}},
    {"escaped_quote_first", R"("\"")", false, {"\""}},
    {"all_white_space", " \t\n\v\f\r", false, {}},
    {"no_program_rule", R"("my prog"x)", false, {"my prog", "x"}},
};

class Cmdline : public testing::TestWithParam<cmdline_case> {};

TEST_P(Cmdline, SplitsIntoArguments) {
  list arguments;
  const int n = vopa::parse_cmdline(GetParam().line, arguments, GetParam().first_is_program);
  EXPECT_EQ(arguments, GetParam().arguments);
  EXPECT_EQ(n, static_cast<int>(GetParam().arguments.size()));
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, Cmdline, testing::ValuesIn(cmdline_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CmdlineList, AppendsAndCountsWhatTheListHolds) {
  list arguments{"already"};
  // The result is the size of the whole list, 1 + 2, not the number of arguments added.
  EXPECT_EQ(vopa::parse_cmdline("a b", arguments, false), 3);
  EXPECT_EQ(arguments, (list{"already", "a", "b"}));
}

TEST(CmdlineList, UnclosedQuotedProgramAppendsNothing) {
  list arguments{"already"};
  // Returns 0 although the list still holds an entry, unlike an unclosed quote in an ordinary
  // argument, which runs to the end of the line.
  EXPECT_EQ(vopa::parse_cmdline(R"("my prog x y)", arguments, true), 0);
  EXPECT_EQ(arguments, (list{"already"}));
}

}  // namespace
