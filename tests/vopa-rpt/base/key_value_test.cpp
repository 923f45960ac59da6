#include "base/key_value.h"

#include <gtest/gtest.h>

#include "base/exception.h"

namespace {

using string_map = std::map<std::string, std::string>;

std::string parse_map_error(const std::string& text, string_map* map) {
  try {
    parse_map(*map, text);
  } catch (const vopa::exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(KeyValue, ParseMapTrimsKeysAndValuesAndKeepsLaterEquals) {
  string_map map{{"x", "old"}};
  parse_map(map, " key = value \r\nx=1=2\n\n\tempty=\n");
  EXPECT_EQ(map, (string_map{{"key", "value"}, {"x", "1=2"}, {"empty", ""}}));
}

TEST(KeyValue, ParseMapEndsAtTheFirstNul) {
  string_map map;
  parse_map(map, std::string("a=1\nb=2\0no equals sign\n", 23));
  EXPECT_EQ(map, (string_map{{"a", "1"}, {"b", "2"}}));
}

TEST(KeyValue, ParseMapRefusesLinesWithoutKey) {
  for (const std::string text : {"a=1\n=v\nb=2", "a=1\nno equals\n", "a=1\n   \n", "a=1\n \t=x"}) {
    string_map map;
    EXPECT_EQ(parse_map_error(text, &map), ":Error in 'parse_map_line'") << text;
    EXPECT_EQ(map, (string_map{{"a", "1"}})) << "what came before stays";
  }
}

TEST(KeyValue, JoinMapWritesEveryEntryInKeyOrder) {
  EXPECT_EQ(join_map({{"b", "2"}, {"a", "x=y"}, {"B", ""}}), "B=\na=x=y\nb=2\n");
  EXPECT_EQ(join_map({}), "");
}

TEST(KeyValue, JoinThenParseGivesTheMapBack) {
  const string_map map{{"name", "value with spaces inside"}, {"k", "=v="}};
  string_map back;
  parse_map(back, join_map(map));
  EXPECT_EQ(back, map);
}

TEST(KeyValue, ParseSectionsGroupsLinesUnderHeaders) {
  std::map<std::string, std::vector<std::string>> sections;
  parse_sections(sections, {"a", "[s1] tail", "b", "  [s2]", ""});
  EXPECT_EQ(sections, (std::map<std::string, std::vector<std::string>>{
                          {"", {"a"}}, {"s1", {"b"}}, {"s2", {""}}}));
}

TEST(KeyValue, ParseSectionsHeaderRules) {
  std::map<std::string, std::vector<std::string>> sections;
  parse_sections(sections, {"[open", "\t[ spaced ]", "x", "[]", "y", "[ spaced ]", "z", "a[b]",
                            "[empty header only]"});
  EXPECT_EQ(sections, (std::map<std::string, std::vector<std::string>>{
                          {"", {"[open", "y"}}, {" spaced ", {"x", "z", "a[b]"}}}));
}

TEST(KeyValue, ParseMap2KeepsOnlyKeyValueLines) {
  std::map<std::string, string_map> sections;
  EXPECT_TRUE(parse_map_2(sections, {"top=1", "[net]", "comment", " host = h ", "[none]", "just text",
                                     "[net]", "port=2"}));
  EXPECT_EQ(sections, (std::map<std::string, string_map>{
                          {"", {{"top", "1"}}}, {"net", {{"host", "h"}, {"port", "2"}}}}));
}

TEST(KeyValue, ParseMap2RefusesAnEmptyKey) {
  std::map<std::string, string_map> sections;
  EXPECT_THROW(parse_map_2(sections, {"[s]", " = v"}), vopa::exception);
}

}  // namespace
