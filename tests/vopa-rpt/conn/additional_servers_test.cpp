/*
 * Checks the text handling around lists of extra servers: cutting a list into its pieces, and
 * taking a prefix of the form number:text/ off its front. The tests run tables of inputs and name
 * the input in the failure message. The parser hands its results back through its arguments, so
 * both its return value and all three arguments are compared. The last test drops the same kind of
 * prefix in place and keeps what follows it.
 */
#include "conn/additional_servers.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using servers = std::vector<std::string>;

TEST(GetAdditional, SplitsAtEverySeparatorAndDropsEmptyPieces) {
  const struct {
    std::string text;
    servers result;
  } cases[] = {
      {"", {}},
      {"a.example.com", {"a.example.com"}},
      {"a;b,c d\ne\rf", {"a", "b", "c", "d", "e", "f"}},
      {" ;,\r\n a.example.com:443 ,, b.example.com;\r\n", {"a.example.com:443", "b.example.com"}},
      {"\t", {"\t"}},  // a tab separates nothing
      {" ; , ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(vopa::get_additional(c.text), c.result) << c.text;
}

// In "12:abc/more" the number ends at the first ":" and the text at the first "/" after it, which
// leaves "more". In "0::/a/b" the second ":" is already text, and the later "/" stays in the rest.
TEST(ParseAdditional, ReadsAndRemovesTheNumberedPrefix) {
  const struct {
    std::string rest;
    bool read;
    long long number;  // when read
    std::string text, rest_after;
  } cases[] = {
      {"12:abc/more", true, 12, "abc", "more"},
      {"12:abc/", true, 12, "abc", ""},
      {"0::/a/b", true, 0, ":", "a/b"},
      {"-3:/x", true, -3, "", "x"},
      {" +7x:a b/c", true, 7, "a b", "c"},  // read as "%lld" reads
      {"9223372036854775807:t/r", true, LLONG_MAX, "t", "r"},
      {"a/b:c", false, 0, "", ""},  // the first "/" before the first ":"
      {"12/abc:d/e", false, 0, "", ""},
      {"12:abc", false, 0, "", ""},     // no "/"
      {"12abc/", false, 0, "", ""},     // no ":"
      {":abc/more", false, 0, "", ""},  // no number
      {"x1:abc/more", false, 0, "", ""},
      {"9223372036854775808:t/r", false, 0, "", ""},  // too big for 64 bits
      {"", false, 0, "", ""},
  };
  for (const auto& c : cases) {
    // No case expects 99 or "untouched", so a refused parse that wrote to its outputs all the same
    // is noticed below.
    long long number = 99;
    std::string text = "untouched", rest = c.rest;
    EXPECT_EQ(vopa::parse_additional(number, text, rest), c.read) << c.rest;
    if (c.read) {
      EXPECT_EQ(number, c.number) << c.rest;
      EXPECT_EQ(text, c.text) << c.rest;
      EXPECT_EQ(rest, c.rest_after) << c.rest;
    } else {
      EXPECT_EQ(number, 99) << c.rest;
      EXPECT_EQ(text, "untouched") << c.rest;
      EXPECT_EQ(rest, c.rest) << c.rest;
    }
  }
}

// "x:grid/a.example.com" has both separators but no number before the ":", so the text stays
// whole.
TEST(SaveAdditional, RemovesOnlyAWellFormedPrefix) {
  const struct {
    std::string text, result;
  } cases[] = {
      {"5:grid/a.example.com;b.example.com", "a.example.com;b.example.com"},
      {"a.example.com;b.example.com", "a.example.com;b.example.com"},
      {"x:grid/a.example.com", "x:grid/a.example.com"},
      {"1:a/2:b/c", "2:b/c"},  // one prefix only
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    vopa::save_additional("geo*.relay.example.com", text);
    EXPECT_EQ(text, c.result) << c.text;
  }
}

}  // namespace
