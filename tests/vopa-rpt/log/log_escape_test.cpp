/*
 * Runs escape_log_line on one line per case and compares the string, which is changed in place,
 * with the expected text.
 */
#include "log/log_escape.h"

#include <gtest/gtest.h>

#include <string>

#include "log_test_files.h"

namespace {

struct EscapeCase {
  const char* name;
  std::string in;
  std::string out;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

// The nul case passes its length, 7, because a string built from the bare literal would end at the
// zero byte.
const EscapeCase escape_cases[] = {
    {"plain", "plain text", "plain text"},
    {"empty", "", ""},
    {"backquote", "`", "`60"},
    {"backquotes", "a`b`", "a`60b`60"},
    {"tab", "tab\there", "tab`09here"},
    {"line_end", "line\r\n", "line`0d`0a"},
    {"nul", std::string("nul\0end", 7), "nul`00end"},
    {"edges", "\x1f \x7f", "`1f \x7f"},
    // UTF-8 bytes (0x80 and above) stay as they are.
    {"utf8", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac"},
    {"high_and_low", "\xff`\x01", "\xff`60`01"},
};

class LogEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(LogEscape, WritesControlBytesAndBackquoteAsHex) {
  std::string line = GetParam().in;
  vopa::escape_log_line(line);
  EXPECT_EQ(line, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogEscape, testing::ValuesIn(escape_cases),
                         log_test::case_name<EscapeCase>);

}  // namespace
