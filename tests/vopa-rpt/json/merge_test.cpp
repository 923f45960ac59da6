/*
 * Merges one small tree into another and compares the resulting text. Objects are joined key by
 * key at every level, and any other pairing lets the source replace the target.
 */
#include "json/merge.h"

#include <gtest/gtest.h>

#include "base/exception.h"
#include "tree_text.h"

namespace {

using tree_text::text;
using tree_text::tree;

TEST(merge, MergesObjectsAndReplacesEverythingElse) {
  struct test_case {
    const char* target;
    const char* source;
    const char* result;
  };
  // An array counts as one value: [1] replaces [2,3] whole, while "y" survives beside the new "x".
  // A null source replaces the target too.
  const test_case cases[] = {
      {R"({"a":{"y":2},"b":[2,3]})", R"({"a":{"x":1},"b":[1]})", R"({"a":{"x":1,"y":2},"b":[1]})"},
      {R"({"a":1})", "{}", R"({"a":1})"},
      {R"({"a":{"b":{"c":1}}})", R"({"a":{"b":{"d":2}}})", R"({"a":{"b":{"c":1,"d":2}}})"},
      {R"({"a":{"b":1}})", R"({"a":5})", R"({"a":5})"},
      {R"({"a":5})", R"({"a":{"b":1}})", R"({"a":{"b":1}})"},
      {"[1,2]", "[3]", "[3]"},
      {R"({"a":1})", "[3]", "[3]"},
      {"null", R"({"a":1})", R"({"a":1})"},
      {R"({"a":1})", "null", "null"},
  };
  for (const test_case& test : cases) {
    qorjson::element target = tree(test.target);
    qorjson::merge_overwrite(target, tree(test.source));
    EXPECT_EQ(text(target), test.result) << test.target << " <- " << test.source;
  }
}

// `levels` objects, each holding the next under "k".
qorjson::element nested_objects(int levels) {
  qorjson::element root;
  qorjson::element* current = &root;
  for (int i = 0; i < levels; ++i) current = &current->make_object()["k"];
  return root;
}

TEST(merge, StopsBeyondTheDepthLimit) {
  // Both sides nest under the same key, so the merge has to descend through each level: max_depth
  // objects pass and one more throws.
  qorjson::element target = nested_objects(qorjson::max_depth);
  qorjson::merge_overwrite(target, nested_objects(qorjson::max_depth));

  qorjson::element deep_target = nested_objects(qorjson::max_depth + 1);
  EXPECT_THROW(qorjson::merge_overwrite(deep_target, nested_objects(qorjson::max_depth + 1)),
               vopa::exception);
}

}  // namespace
