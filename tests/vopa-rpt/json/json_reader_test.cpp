#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/exception.h"
#include "packet/packet_carrier.h"
#include "json/element.h"
#include "tree_text.h"

namespace {

using qorjson::element;

// Parses exactly the bytes of `text` from a heap block of that size, so a
// read past the end shows up under the address sanitizer.
element parse(const std::string& text) {
  const std::unique_ptr<char[]> bytes(new char[text.size()]);
  std::copy(text.begin(), text.end(), bytes.get());
  element out;
  element::parse_json(out, bytes.get(), static_cast<int>(text.size()));
  return out;
}

struct accept_case {
  const char* text;
  const char* tree;  // in tree_text notation
};

TEST(JsonReader, AcceptsTheNarrowGrammar) {
  const accept_case cases[] = {
      {"null", "null"},
      {"12", "12"},
      {"-12", "-12"},
      {"0", "0"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775807", "-9223372036854775807"},
      // Nothing after a complete top-level value is looked at.
      {"1.5", "1"},
      {"1 x", "1"},
      {"[1]]]", "[1]"},
      // A '-' without digits is a 0.
      {"[-]", "[0]"},
      {" \t\r\n[ ]", "[]"},
      {"[1 2,,]", "[1,2]"},
      {"[,]", "[]"},
      {"[null,[],{}]", "[null,[],{}]"},
      {"{\"a\": 1}", "{\"a\":1}"},
      {"{ \"a\":1 , , \"b\":[2] }", "{\"a\":1,\"b\":[2]}"},
      {"{\"a\":1,\"a\":\"x\"}", "{\"a\":\"x\"}"},
      {"{'k':'v'}", "{\"k\":\"v\"}"},
      {"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
      // Inside quotes nothing escapes the quote; the other quote is a byte.
      {"['it\"s']", "[\"it\"s\"]"},
      {"\"a'b\"", "\"a'b\""},
      {"'a\\nb'", "\"a\\nb\""},
      {"\"\"", "\"\""},
      {"{\"\":0}", "{\"\":0}"},
  };
  for (const accept_case& c : cases) {
    SCOPED_TRACE(c.text);
    element parsed;
    ASSERT_NO_THROW(parsed = parse(c.text));
    EXPECT_EQ(tree_text::text(parsed), c.tree);
  }
}

TEST(JsonReader, RejectsWhatTheGrammarLacks) {
  const char* const cases[] = {
      "", "   ", "nul", "nulL", "n", "-", "[-", "true", "false", "+1", ".5", ":", ",", "]", "}",
      "[1.5]", "[true]", "[1,2", "[", "{", "{\"a\" :1}", "{\"a\"}", "{\"a\":", "{\"a\":1",
      "{1:2}", "{a:1}", "[}", "{]", "\"abc", "'abc", "['a]", "{\"a:1}",
      // Beyond 64 bits.
      "9223372036854775808", "-9223372036854775809", "99999999999999999999999999",
      "[18446744073709551616]",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    try {
      parse(text);
      ADD_FAILURE() << "accepted";
    } catch (const vopa::exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind(":Error in 'parse_json'", 0), 0u) << e.what();
    }
  }
}

// -2^63 has no packet form that a reader takes back, so a tree holding it
// could not cross a packet: the reader refuses it with the packet's error,
// and every number it does take crosses.
TEST(JsonReader, TakesOnlyNumbersThatCrossAPacket) {
  for (const char* text : {"-9223372036854775808", "[1,-9223372036854775808]",
                           "{\"n\":-9223372036854775808}"}) {
    SCOPED_TRACE(text);
    try {
      parse(text);
      ADD_FAILURE() << "accepted";
    } catch (const vopa::exception& e) {
      EXPECT_STREQ(e.what(), vopa::packet_number_too_big_e);
    }
  }

  const element extremes = parse("[-9223372036854775807,9223372036854775807]");
  vopa::netbuf packet;
  extremes.push(packet);
  element back;
  back.pop(packet, false);
  EXPECT_TRUE(back.equal(extremes)) << tree_text::text(back);
}

TEST(JsonReader, ReadsExactlyTheGivenLength) {
  element out;
  EXPECT_THROW(element::parse_json(out, "nullx", 3), vopa::exception);
  // The digits end the text: the array stays open.
  EXPECT_THROW(element::parse_json(out, "[12]", 3), vopa::exception);
  element::parse_json(out, "12]", 1);
  EXPECT_EQ(tree_text::text(out), "1");
  EXPECT_THROW(element::parse_json(out, "12", -1), vopa::exception);
}

TEST(JsonReader, MakesTheOutputNullFirst) {
  element out = tree_text::tree("{\"old\":1}");
  element::parse_json(out, "null", 4);
  EXPECT_EQ(out.kind(), qorjson::kind_null);
}

struct escape_case {
  const char* name;
  const char* text;
  std::string bytes;
};

TEST(JsonReader, DecodesUnicodeEscapes) {
  const escape_case cases[] = {
      {"two-byte character", "'\\u00e9'", "\xC3\xA9"},
      {"upper-case digits", "'\\u00E9'", "\xC3\xA9"},
      {"three-byte character", "\"\\u20ac\"", "\xE2\x82\xAC"},
      {"escaped quote and backslash", "\"a\\u0022b\\u005c\"", "a\"b\\"},
      {"nul", "'\\u0000'", std::string(1, '\0')},
      {"non-digits count as 0", "'\\u00zz'", std::string(1, '\0')},
      {"surrogate pair joined", "'\\ud83d\\ude00'", "\xF0\x9F\x98\x80"},
      {"highest character", "'\\udbff\\udfff'", "\xF4\x8F\xBF\xBF"},
      {"lone high surrogate", "'\\ud83dx'", " x"},
      {"high surrogate at the end", "'a\\ud83d'", "a "},
      {"lone low surrogate", "'\\ude00'", " "},
      {"high surrogate, then a character", "'\\ud83d\\u0041'", " A"},
      {"two high surrogates, then a low one", "'\\ud83d\\ud83d\\ude00'", " \xF0\x9F\x98\x80"},
      {"fewer than four bytes left", "'ab\\u12'", "ab\\u12"},
      {"other escapes kept", "'\\n\\t\\/'", "\\n\\t\\/"},
      {"backslash before the escape", "'\\\\u0041'", "\\A"},
  };
  for (const escape_case& c : cases) {
    SCOPED_TRACE(c.name);
    const element parsed = parse(c.text);
    ASSERT_EQ(parsed.kind(), qorjson::kind_string);
    EXPECT_EQ(*parsed.c_string(), c.bytes);
  }
}

TEST(JsonReader, DecodesEscapesInKeys) {
  const element parsed = parse("{\"\\u00e9\":1}");
  ASSERT_NE(parsed.c_object(), nullptr);
  EXPECT_EQ(parsed.c_object()->begin()->first, "\xC3\xA9");
}

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, RefusesNestingBeyondTheTreeLimit) {
  // The deepest tree the element can still copy reads; one more level fails.
  const element deepest = parse(nested_arrays(qorjson::max_depth));
  const element copy(deepest);
  EXPECT_TRUE(copy.equal(deepest));
  EXPECT_THROW(parse(nested_arrays(qorjson::max_depth + 1)), vopa::exception);
  EXPECT_THROW(parse(std::string(100000, '[')), vopa::exception);
  EXPECT_THROW(parse(std::string(100000, '{')), vopa::exception);
  std::string objects;
  for (int i = 0; i <= qorjson::max_depth; ++i) objects += "{'k':";
  EXPECT_THROW(parse(objects), vopa::exception);
}

TEST(JsonReader, EveryTruncationEitherReadsOrThrows) {
  const std::string text =
      "{\"a\":[1,-22,'x\\u00e9y',{\"b\":null}],\"c\":\"\\ud83d\\ude00\",'d':{}, \"e\":-9}";
  ASSERT_NO_THROW(parse(text));
  for (std::size_t length = 0; length < text.size(); ++length) {
    SCOPED_TRACE(length);
    // Every proper prefix leaves the top-level object open.
    EXPECT_THROW(parse(text.substr(0, length)), vopa::exception);
  }
}

}  // namespace
