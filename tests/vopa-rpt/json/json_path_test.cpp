/*
 * Tables of paths drive the path splitter and the element methods that take a path: get and
 * operator[] create what is absent, c_get only looks, reset removes, and c_get_value_auto reads
 * text or falls back. Most trees go in and come out in tree_text notation, so a case compares the
 * whole tree and shows side effects as well as the selected element. The last tests cover the
 * limits on indexes and the value kinds that the notation cannot write.
 */
#include "json/json_path.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "json/element.h"
#include "tree_text.h"

namespace {

using tree_text::text;
using tree_text::tree;

TEST(json_path, PlainKeysAreSingleComponents) {
  // 64 characters is the longest plain key; the same string with one more 'k' is refused below.
  const std::string longest(64, 'k');
  for (const std::string& plain : {std::string("a"), std::string("desktop"), std::string("open_url"),
                                   std::string("x-Y_9"), longest}) {
    EXPECT_TRUE(qorjson::is_plain_key(plain)) << plain;
  }
  // The NUL case needs its explicit length of 3: without it the string would end at "a", which is
  // a plain key.
  for (const std::string& other :
       {std::string(""), longest + "k", std::string("a.b"), std::string("a[9]"), std::string("[]"),
        std::string("a b"), std::string("a\0b", 3), std::string("\xc3\xa9")}) {
    EXPECT_FALSE(qorjson::is_plain_key(other)) << other;
  }
}

TEST(json_path, SplitsComponents) {
  struct test_case {
    const char* path;
    const char* expected;  // the component and the rest
  };
  // A dot between components is consumed, while the '[' of an index after a key stays in the rest:
  // "list[2].b" leaves "[2].b". Text after a closing bracket is lost unless a dot comes first, so
  // "[1][2]" leaves nothing. An index without digits reads as 0, and one too large for an int is
  // held at 2147483647.
  const test_case cases[] = {
      {"a", "key a | "},
      {"a.b.c", "key a | b.c"},
      {"list[2].b", "key list | [2].b"},
      {"[2].b", "index 2 | b"},
      {"[]", "end | "},
      {"[+]", "insert end | "},
      {"[+3]", "insert index 3 | "},
      {"[1][2]", "index 1 | "},
      {"[1].[2]", "index 1 | [2]"},
      {"a[", "key a[ | "},
      {"a[.b]", "key a[ | b]"},
      {"a]b[", "key a]b[ | "},
      {"[x]", "index 0 | "},
      {"[ 7]", "index 7 | "},
      {"[-1]", "index -1 | "},
      {"[99999999999]", "index 2147483647 | "},
      {".a", "key  | a"},
      {"a.", "key a | "},
  };
  for (const test_case& test : cases) {
    std::string_view rest;
    const qorjson::path_component c = qorjson::split_path(test.path, rest);
    // The end of an array is tested before the index, since "[]" and "[+]" name no number to show.
    std::string shown = !c.is_index ? "key " + std::string(c.key)
                        : c.end_of_array ? std::string(c.insert ? "insert " : "") + "end"
                                         : std::string(c.insert ? "insert " : "") + "index " +
                                               std::to_string(c.index);
    EXPECT_EQ(shown + " | " + std::string(rest), test.expected) << test.path;
  }
}

// Creating lookup: the selected element is set to 7 so that the resulting
// tree shows both what was created and what was selected.
TEST(json_path, GetCreatesAndConverts) {
  struct test_case {
    const char* before;
    const char* path;
    const char* after;
  };
  // Gaps are filled with nulls: "[+4]" on [1,2] adds two, so that the new element lands at index
  // 4. A value of the wrong kind on the way is replaced, as the string "x" is by an object for
  // "a.b". An empty path selects the root itself.
  const test_case cases[] = {
      {"null", "a.b[2]", R"({"a":{"b":[null,null,7]}})"},
      {R"({"a":{"b":[null,null,null]}})", "a.b[]", R"({"a":{"b":[null,null,null,7]}})"},
      {R"({"a":"x"})", "a.b", R"({"a":{"b":7}})"},
      {R"({"a":1,"b":2})", "b", R"({"a":1,"b":7})"},
      {"null", "", "7"},
      {R"({"a":[1]})", "", "7"},
      {"null", "list[2].b", R"({"list":[null,null,{"b":7}]})"},
      {"[1,2]", "[0]", "[7,2]"},
      {"[1,2]", "[+]", "[7,1,2]"},
      {"[]", "[+]", "[7]"},
      {"[1,2]", "[+1]", "[1,7,2]"},
      {"[1,2]", "[+4]", "[1,2,null,null,7]"},
      {"[1,2]", "[]", "[1,2,7]"},
      {R"({"a":1})", "[1]", "[null,7]"},
      {"[1]", "a", R"({"a":7})"},
      {"null", "[1][2]", "[null,7]"},
      {"null", "[1].[0]", "[null,[7]]"},
      {"null", "a[", R"({"a[":7})"},
      {"null", "[x]", "[7]"},
      {"null", "a.", R"({"a":7})"},
  };
  for (const test_case& test : cases) {
    qorjson::element e = tree(test.before);
    e.get(test.path).make_number() = 7;
    EXPECT_EQ(text(e), test.after) << test.before << " get " << test.path;

    // The operator gets a fresh tree because get has already changed the first one; "[+]" would
    // otherwise insert twice.
    qorjson::element by_operator = tree(test.before);
    by_operator[test.path].make_number() = 7;
    EXPECT_EQ(text(by_operator), test.after) << test.before << " [] " << test.path;
  }
}

TEST(json_path, CGetFindsWithoutChanging) {
  struct test_case {
    const char* tree;
    const char* path;
    const char* found;  // null when nothing is found
  };
  // In a lookup "[]" names the last element, where get would append one, and a '+' makes no
  // difference: "[+]" finds the last element and "[+0]" the first. An empty array has no last
  // element, so "list[]" finds nothing there.
  const test_case cases[] = {
      {R"({"list":[]})", "list[]", nullptr},
      {R"({"list":[1,2]})", "list[]", "2"},
      {R"({"list":[1,2]})", "list[+]", "2"},
      {R"({"list":[1,2]})", "list[0]", "1"},
      {R"({"list":[1,2]})", "list[1]", "2"},
      {R"({"list":[1,2]})", "list[+0]", "1"},
      {R"({"list":[1,2]})", "list[5]", nullptr},
      {R"({"list":[1,2]})", "list[2]", nullptr},
      {R"({"list":[1,2]})", "list[-1]", nullptr},
      {R"({"list":[1,2]})", "list[2000000000]", nullptr},
      {R"({"list":[1,2]})", "list", "[1,2]"},
      {R"({"list":[1,2]})", "list.x", nullptr},
      {R"({"list":[1,2]})", "[0]", nullptr},
      {R"({"list":[1,2]})", "missing", nullptr},
      {R"({"list":[1,2]})", "", R"({"list":[1,2]})"},
      {R"({"a":{"b":3}})", "a.b", "3"},
      {R"({"a":{"b":3}})", "a.b.c", nullptr},
      {R"({"a":[[1,[2,3]]]})", "a[0].[1].[0]", "2"},
      {R"({"a":"x"})", "a.b", nullptr},
      {"null", "a", nullptr},
      {"5", "[0]", nullptr},
  };
  for (const test_case& test : cases) {
    const qorjson::element e = tree(test.tree);
    // The result points into the tree, so it is usable only while e lives and stays unchanged.
    const qorjson::element* found = e.c_get(test.path);
    const std::string shown = found ? text(*found) : "nothing";
    EXPECT_EQ(shown, test.found ? test.found : "nothing") << test.tree << " c_get " << test.path;
    EXPECT_EQ(text(e), test.tree);
  }
}

TEST(json_path, ResetRemovesFromTheParent) {
  struct test_case {
    const char* before;
    const char* path;
    const char* after;  // null when the reset fails with "invalid_path"
  };
  // As in c_get, "[]" names the last element. Removing from an array closes the gap, so [1,2,3]
  // without index 1 is [1,3]. A container stays when its last entry goes, and an empty path turns
  // the root into null.
  const test_case cases[] = {
      {R"({"list":[1,2,3]})", "list[1]", R"({"list":[1,3]})"},
      {R"({"list":[1,2,3]})", "list[]", R"({"list":[1,2]})"},
      {R"({"list":[1,2,3]})", "list", "{}"},
      {R"({"list":[1,2,3]})", "", "null"},
      {R"({"list":[1,2,3]})", "missing", nullptr},
      {R"({"list":[1,2,3]})", "list[3]", nullptr},
      {R"({"list":[1,2,3]})", "list[-1]", nullptr},
      {R"({"list":[1,2,3]})", "list[2000000000]", nullptr},
      {R"({"list":[1,2,3]})", "list.x", nullptr},
      {R"({"list":[]})", "list[]", nullptr},
      {R"({"list":"x"})", "list[0]", nullptr},
      {R"({"a":{"b":[1,2]}})", "a.b[0]", R"({"a":{"b":[2]}})"},
      {R"({"a":{"b":[1,2]}})", "a.b.[0]", R"({"a":{"b":[2]}})"},
      {R"({"a":{"b":[1,2]}})", "a.b", R"({"a":{}})"},
      {R"({"a":{"b":[1,2]}})", "a.x.b", nullptr},
      {R"({"a":[{"b":1,"c":2}]})", "a[0].b", R"({"a":[{"c":2}]})"},
      {"[1,2]", "[0]", "[2]"},
      {"[1,2]", "[]", "[1]"},
      {"[]", "[0]", nullptr},
      {R"({"a":1})", "[0]", nullptr},
      {"[1]", "a", nullptr},
      {"null", "a", nullptr},
  };
  for (const test_case& test : cases) {
    qorjson::element e = tree(test.before);
    if (test.after) {
      e.reset(test.path);
      EXPECT_EQ(text(e), test.after) << test.before << " reset " << test.path;
      continue;
    }
    try {
      e.reset(test.path);
      ADD_FAILURE() << test.before << " reset " << test.path << " did not fail";
    } catch (const vopa::exception& failure) {
      EXPECT_STREQ(failure.what(), "invalid_path") << test.before << " reset " << test.path;
    }
    // A failed reset must leave the tree as it was, with no part of the path created on the way as
    // get would do.
    EXPECT_EQ(text(e), test.before);
  }
}

// Indexes from outside must neither reach before the array nor grow it to
// whatever size they name.
TEST(json_path, GetRefusesNegativeAndHugeIndexes) {
  // The last path does not fit an int and reaches the check as 2147483647, so it is refused for
  // its size, not as a negative number.
  for (const char* path : {"[-1]", "[+-1]", "list[-1]", "[2000000000]", "[+2000000000]",
                           "list[2000000000]", "[99999999999]"}) {
    qorjson::element e = tree(R"([1])");
    try {
      e.get(path);
      ADD_FAILURE() << path << " was accepted";
    } catch (const vopa::exception& failure) {
      EXPECT_STREQ(failure.what(), "invalid_path") << path;
    }
  }
  // The loop checks only the error; here the refused index must also leave the array untouched.
  qorjson::element e = tree("[1]");
  EXPECT_THROW(e.get("[-1]"), vopa::exception);
  EXPECT_EQ(text(e), "[1]");
}

TEST(json_path, GetGrowsAnArrayByAtMostTheLimitAtOnce) {
  const int limit = qorjson::element::max_path_growth;
  qorjson::element e;
  // Index limit - 1 needs exactly limit elements, the most that one call may add to an empty
  // array.
  e.get("[" + std::to_string(limit - 1) + "]");
  EXPECT_EQ(e.c_array()->size(), static_cast<std::size_t>(limit));
  // The limit applies to each call and not to the total size: from limit to 2 * limit is again a
  // growth of limit.
  e.get("[" + std::to_string(2 * limit - 1) + "]");
  EXPECT_EQ(e.c_array()->size(), static_cast<std::size_t>(2 * limit));
  // Index 3 * limit needs 3 * limit + 1 elements, one more than a single step from 2 * limit
  // allows. The refusal must come before the array grows.
  EXPECT_THROW(e.get("[" + std::to_string(3 * limit) + "]"), vopa::exception);
  EXPECT_EQ(e.c_array()->size(), static_cast<std::size_t>(2 * limit));
}

TEST(json_path, ValueAutoTakesStringsAndNetbufs) {
  qorjson::element e = tree(R"({"s":"text","n":5})");
  // The tree notation has no form for netbufs and raw javascript, so both are added by hand.
  e.get("b").make_netbuf().append("bytes");
  e.get("raw").make_raw_javascript() = "[1]";

  bool found = false;
  EXPECT_EQ(e.c_get_value_auto("s", &found, std::string("fallback")), "text");
  EXPECT_TRUE(found);
  EXPECT_EQ(e.c_get_value_auto("b", &found, std::string("fallback")), "bytes");
  EXPECT_TRUE(found);
  // Raw javascript keeps its bytes in a string too, so the kind has to decide here and not the
  // mere presence of text. "s.x" asks for a member of a string.
  for (const char* absent : {"n", "raw", "missing", "s.x"}) {
    EXPECT_EQ(e.c_get_value_auto(absent, &found, std::string("fallback")), "fallback") << absent;
    EXPECT_FALSE(found) << absent;
  }
  // A caller that does not need to know whether the value was found may pass null.
  EXPECT_EQ(e.c_get_value_auto("s", nullptr, std::string()), "text");

  // The type of the fallback selects the type of the result, so the string element now comes back
  // as a netbuf.
  const vopa::netbuf fallback = vopa::netbuf::from_string("fallback");
  EXPECT_EQ(e.c_get_value_auto("s", &found, fallback).to_string(), "text");
  EXPECT_TRUE(found);
  EXPECT_EQ(e.c_get_value_auto("n", &found, fallback).to_string(), "fallback");
  EXPECT_FALSE(found);
  // A netbuf element is shared, not copied.
  vopa::netbuf shared = e.c_get_value_auto("b", &found, fallback);
  const char* ours = nullptr;
  const char* theirs = nullptr;
  int length = 0;
  // Equal addresses of the first bytes show that both netbufs use the same storage; equal contents
  // would not tell a copy from the original.
  vopa::netbuf::iterator(shared).get(ours, length);
  vopa::netbuf::iterator(*e.c_get("b")->c_netbuf()).get(theirs, length);
  EXPECT_EQ(ours, theirs);
}

}  // namespace
