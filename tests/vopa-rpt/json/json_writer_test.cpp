/*
 * Checks the text that to_javascript makes of a tree, first against fixed strings and then by
 * giving it to two readers. The tree from awkward_tree goes through parse_json and must come back
 * equal, and it goes through a Python script as well. For that comparison canonical() and
 * canonical_script reduce a tree to the same form, so a change to one needs the same change in the
 * other.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "json/element.h"
#include "text/peer_command.h"
#include "tree_text.h"

namespace {

using qorjson::element;

// Sets the bytes directly, because the tree notation cannot hold a quote inside a string.
element string_element(const std::string& bytes) {
  element e;
  e.make_string() = bytes;
  return e;
}

struct string_case {
  const char* name;
  std::string bytes;
  const char* text;
};

TEST(JsonWriter, EscapesEverythingButPrintableAscii) {
  // A character beyond the basic plane takes two escapes: U+1F600 less 0x10000 is 0xF600, whose
  // upper ten bits 0x3d give d83d and whose lower ten bits 0x200 give de00. The control characters
  // carry a length of 7 because they begin with a NUL.
  const string_case cases[] = {
      {"plain", "abc XYZ 019 ~", "\"abc XYZ 019 ~\""},
      {"quotes", "a\"b'c", "\"a\\u0022b\\u0027c\""},
      {"html and backslash", "<&>\\", "\"\\u003c\\u0026\\u003e\\u005c\""},
      {"control characters", std::string("\x00\x01\t\n\r\x1f\x7f", 7),
       "\"\\u0000\\u0001\\u0009\\u000a\\u000d\\u001f\\u007f\""},
      {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", "\"\\u00e9\\u20ac\""},
      {"beyond the basic plane", "\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},
      {"line separator", "\xE2\x80\xA8", "\"\\u2028\""},
      {"empty", "", "\"\""},
  };
  for (const string_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(string_element(c.bytes).to_javascript(), c.text);
  }
}

TEST(JsonWriter, WritesEveryKindCompactly) {
  // The tree notation accepts -2^63, which parse_json refuses, so the writer can be tested with it
  // here.
  element tree = tree_text::tree("{\"b\":1,\"a\":[null],\"n\":-9223372036854775808,\"e\":{}}");
  tree.get("nb").make_netbuf() = vopa::netbuf::from_string("x\"y");
  tree.get("raw").make_raw_javascript() = "[1, 2]";
  tree.get("rawnb").make_raw_javascript_nb() = vopa::netbuf::from_string("{'q':0}");
  // A netbuf is quoted and escaped like a string, while both raw kinds go out byte for byte, with
  // the blank in "[1, 2]" and the single quotes kept.
  EXPECT_EQ(tree.to_javascript(),
            "{\"a\":[null],\"b\":1,\"e\":{},\"n\":-9223372036854775808,\"nb\":\"x\\u0022y\","
            "\"raw\":[1, 2],\"rawnb\":{'q':0}}");
  EXPECT_EQ(element().to_javascript(), "null");
  EXPECT_EQ(tree_text::tree("[[],[[]]]").to_javascript(), "[[],[[]]]");
}

TEST(JsonWriter, AppendsToTheBuffer) {
  vopa::netbuf out = vopa::netbuf::from_string("x=");
  tree_text::tree("[1]").to_javascript(out);
  EXPECT_EQ(out.to_string(), "x=[1]");
}

TEST(JsonWriter, RefusesTreesDeeperThanTheLimit) {
  element deep;
  element* e = &deep;
  // The loop runs max_depth + 1 times, one array more than the limit. Each array gets a single
  // element, so the pointer to it stays valid while the next level is built.
  for (int i = 0; i <= qorjson::max_depth; ++i) e = &e->make_array().emplace_back();
  try {
    deep.to_javascript();
    ADD_FAILURE() << "wrote a tree deeper than the limit";
  } catch (const vopa::exception& error) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; the rest of the message is left open.
    EXPECT_EQ(std::string(error.what()).rfind(":Error in 'to_javascript'", 0), 0u);
  }
}

// A tree that holds every byte the quoting must escape.
element awkward_tree() {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  controls += '\x7f';
  element tree;
  tree.get("controls") = string_element(controls);
  tree.get("quoting") = string_element("\"'\\/<>&");
  tree.get("text") = string_element("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF");
  // The path holds no dot or bracket, so the whole of it becomes one key.
  tree.get("k\xC3\xA9y\xF0\x9F\x8E\xB5") = string_element("v");
  // The smallest number is -2^63 + 1, the lowest that parse_json takes back.
  tree.get("numbers") = tree_text::tree("[0,-1,9223372036854775807,-9223372036854775807]");
  tree.get("nested") = tree_text::tree("{\"list\":[[null],{},[]],\"x\":\"\"}");
  return tree;
}

TEST(JsonWriter, ReaderTakesTheTextBack) {
  const element tree = awkward_tree();
  const std::string text = tree.to_javascript();
  element back;
  element::parse_json(back, text.data(), static_cast<int>(text.size()));
  EXPECT_TRUE(back.equal(tree)) << text;
}

// A form of a tree that two programs can write identically: strings and
// keys as the hexadecimal of their UTF-8 bytes, numbers as decimal text,
// keys sorted, no blanks.
std::string hex(const std::string& bytes) {
  // The bytes are taken as unsigned so that the shift gives an index from 0 to 15: 0xC3 gives 12
  // and 3, hence "c3".
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The "s" and "n" wrappers keep the string "1" apart from the number 1. Hexadecimal text sorts in
// the same order as the bytes it stands for, so the object's own key order agrees with sort_keys
// in the script.
std::string canonical(const element& e) {
  switch (e.kind()) {
    case qorjson::kind_string:
      return "{\"s\":\"" + hex(*e.c_string()) + "\"}";
    case qorjson::kind_number:
      return "{\"n\":\"" + std::to_string(*e.c_number()) + "\"}";
    case qorjson::kind_array: {
      std::string out = "[";
      for (const element& item : *e.c_array()) out += (out.size() > 1 ? "," : "") + canonical(item);
      return out + "]";
    }
    case qorjson::kind_object: {
      std::string out = "{";
      for (const auto& [key, item] : *e.c_object())
        out += (out.size() > 1 ? "," : "") + ("\"" + hex(key) + "\":") + canonical(item);
      return out + "}";
    }
    // Netbufs and raw javascript would also end up here as null; awkward_tree holds neither.
    default:
      return "null";
  }
}

const char canonical_script[] = R"(
import json, sys
def canonical(v):
    if v is None:
        return None
    if isinstance(v, str):
        return {"s": v.encode("utf-8").hex()}
    if isinstance(v, int):
        return {"n": str(v)}
    if isinstance(v, list):
        return [canonical(x) for x in v]
    return {k.encode("utf-8").hex(): canonical(x) for k, x in v.items()}
doc = json.loads(sys.stdin.buffer.read().decode("ascii"))
sys.stdout.write(json.dumps(canonical(doc), sort_keys=True, separators=(",", ":")))
)";

TEST(JsonWriter, PythonReadsTheSameContent) {
  // Debian's python3, which the set-up installs: a python3 earlier on the PATH
  // (pyenv, a virtual environment) may be another version altogether.
  if (!peer::available("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  const peer::temp_file script(canonical_script);
  ASSERT_FALSE(script.path().empty());
  const element tree = awkward_tree();
  std::string python_view;
  // Our text is pure ASCII, so Python's strict ASCII decoding proves it.
  ASSERT_TRUE(peer::run("/usr/bin/python3 '" + script.path() + "'", tree.to_javascript(), &python_view));
  EXPECT_EQ(python_view, canonical(tree));
}

}  // namespace
