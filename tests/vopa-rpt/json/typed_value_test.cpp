/*
 * Checks conversions between JSON elements and C++ values: simplify turns an element into a bool,
 * number, string or container, c_get_value does so after following a dotted path, and encode and
 * encode_map go the other way. Inputs are mostly parsed from JSON text by tree, and built elements
 * are compared as text, so one string shows the whole result. Some targets hold old content
 * beforehand, which shows whether a conversion replaces it or leaves it alone.
 */
#include "json/typed_value.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tree_text.h"

namespace {

using tree_text::text;
using tree_text::tree;

// Builds the element through make_netbuf, so that simplify is tried on this form of text as well
// as on a parsed string.
qorjson::element netbuf_element(const std::string& bytes) {
  qorjson::element e;
  e.make_netbuf().append(bytes);
  return e;
}

TEST(typed_value, SimplifyBool) {
  struct test_case {
    qorjson::element e;
    bool converts;
    bool value;
  };
  // Of these inputs only the text true and the number 1 give true. The other strings and numbers
  // still convert, but to false, while null, arrays and objects do not convert.
  const test_case cases[] = {
      {tree(R"("true")"), true, true},   {netbuf_element("true"), true, true},
      {tree("1"), true, true},           {tree(R"("TRUE")"), true, false},
      {tree(R"("1")"), true, false},     {tree("2"), true, false},
      {tree("0"), true, false},          {tree(R"("false")"), true, false},
      {tree("null"), false, false},      {tree("[1]"), false, false},
      {tree(R"({"a":1})"), false, false},
  };
  for (const test_case& test : cases) {
    // Starts as the opposite of the expected value, so a conversion that reports success without
    // writing is noticed. For null it starts as true and must still be true afterwards.
    bool value = !test.value;
    EXPECT_EQ(qorjson::simplify<bool>(&test.e, value), test.converts) << text(test.e);
    if (test.converts) EXPECT_EQ(value, test.value) << text(test.e);
    else EXPECT_EQ(value, !test.value) << "untouched " << text(test.e);
  }
  bool untouched = true;
  EXPECT_FALSE(qorjson::simplify<bool>(nullptr, untouched));
  EXPECT_TRUE(untouched);
}

TEST(typed_value, SimplifyScalarsAndContainers) {
  long long number = 0;
  const qorjson::element minus_seven = tree("-7");
  EXPECT_TRUE(qorjson::simplify(&minus_seven, number));
  EXPECT_EQ(number, -7);
  const qorjson::element text_one = tree(R"("1")");
  EXPECT_FALSE(qorjson::simplify(&text_one, number));

  std::string s;
  const qorjson::element nb = netbuf_element("bytes");
  EXPECT_TRUE(qorjson::simplify(&nb, s));
  EXPECT_EQ(s, "bytes");
  const qorjson::element five = tree("5");
  EXPECT_FALSE(qorjson::simplify(&five, s));
  // The failed conversion must leave the earlier text in place.
  EXPECT_EQ(s, "bytes");

  const qorjson::element object = tree(R"({"a":"x","b":1,"c":"y"})");
  std::map<std::string, std::string> texts{{"old", "gone"}};
  // The old entry goes, and members of another type are skipped without failing the call: b is a
  // number, so only a and c arrive.
  EXPECT_TRUE(qorjson::simplify(&object, texts));
  EXPECT_EQ(texts, (std::map<std::string, std::string>{{"a", "x"}, {"c", "y"}}));
  std::map<std::string, long long> numbers;
  EXPECT_TRUE(qorjson::simplify(&object, numbers));
  EXPECT_EQ(numbers, (std::map<std::string, long long>{{"b", 1}}));

  const qorjson::element array = tree(R"(["b",1,"a","b",["c"]])");
  std::vector<std::string> items{"old"};
  EXPECT_TRUE(qorjson::simplify(&array, items));
  // The vector keeps order and duplicates and skips 1 and the inner array; the set below folds
  // both b into one.
  EXPECT_EQ(items, (std::vector<std::string>{"b", "a", "b"}));
  std::set<std::string> unique;
  EXPECT_TRUE(qorjson::simplify(&array, unique));
  EXPECT_EQ(unique, (std::set<std::string>{"a", "b"}));
  std::vector<std::vector<std::string>> nested;
  EXPECT_TRUE(qorjson::simplify(&array, nested));
  EXPECT_EQ(nested, (std::vector<std::vector<std::string>>{{"c"}}));
  // The kind of container has to match: an object does not fill a vector, nor an array a map.
  EXPECT_FALSE(qorjson::simplify(&object, items));
  EXPECT_FALSE(qorjson::simplify(&array, texts));
}

TEST(typed_value, CGetValue) {
  const qorjson::element root = tree(R"({"a":{"n":3,"s":"x"}})");
  long long n = 0;
  EXPECT_TRUE(qorjson::c_get_value(root, "a.n", n));
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(qorjson::c_get_value(root, "a.s", n));
  EXPECT_FALSE(qorjson::c_get_value(root, "a.missing", n));

  bool found = false;
  EXPECT_EQ(qorjson::c_get_value<std::string>(root, "a.s", &found, "fallback"), "x");
  EXPECT_TRUE(found);
  // A value of the wrong type counts as not found: a.n is 3, so asking for a string gives the
  // fallback and sets found back to false.
  EXPECT_EQ(qorjson::c_get_value<std::string>(root, "a.n", &found, "fallback"), "fallback");
  EXPECT_FALSE(found);
  EXPECT_EQ(qorjson::c_get_value<long long>(root, "a.n", nullptr, 9), 3);
}

TEST(typed_value, EncodeMakesElements) {
  using str = std::string;
  struct test_case {
    qorjson::element e;
    const char* expected;
  };
  // Maps and sets come out in sorted key order, vectors in their own order. The value 1LL << 40
  // does not fit 32 bits, so narrowing would show.
  const test_case cases[] = {
      {qorjson::encode(str("s")), R"("s")"},
      {qorjson::encode("c"), R"("c")"},
      {qorjson::encode(-4), "-4"},
      {qorjson::encode(1LL << 40), "1099511627776"},
      {qorjson::encode(std::map<str, str>{{"b", "2"}, {"a", "1"}}), R"({"a":"1","b":"2"})"},
      {qorjson::encode(std::map<str, long long>{{"n", 5}}), R"({"n":5})"},
      {qorjson::encode(std::map<str, std::map<str, str>>{{"o", {{"k", "v"}}}, {"e", {}}}),
       R"({"e":{},"o":{"k":"v"}})"},
      {qorjson::encode(std::vector<str>{"z", "a"}), R"(["z","a"])"},
      {qorjson::encode(std::set<str>{"z", "a"}), R"(["a","z"])"},
      {qorjson::encode(std::vector<qorjson::element>{tree("1"), tree("[null]")}), "[1,[null]]"},
      {qorjson::encode(std::vector<str>()), "[]"},
  };
  for (const test_case& test : cases) EXPECT_EQ(text(test.e), test.expected);
}

// Pairs are read as key, value up to a null in either place: d has a null value, so neither d nor
// e is set. The key b.c becomes one member with a dot in its name, not a path as in c_get_value.
TEST(typed_value, EncodeMapSetsPlainKeysUntilANull) {
  qorjson::element target = tree(R"({"keep":1,"a":0})");
  const char* pairs[] = {"a", "x", "b.c", "y", "d", nullptr, "e", "z", nullptr};
  qorjson::encode_map(target, pairs);
  EXPECT_EQ(text(target), R"({"a":"x","b.c":"y","keep":1})");

  qorjson::element from_array = tree("[1]");
  // A null as the first key sets nothing, yet the array target still becomes an empty object.
  const char* none[] = {nullptr};
  qorjson::encode_map(from_array, none);
  EXPECT_EQ(text(from_array), "{}");
}

}  // namespace
