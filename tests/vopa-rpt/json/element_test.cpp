/*
 * Tests qorjson::element as a value that holds one kind at a time: switching kinds in place,
 * copying, moving, swapping, comparing and destroying. Trees are mostly built from JSON text and
 * compared by printing them again, while netbuf and raw script values are made through the API.
 * Copying and comparing stop with an exception beyond qorjson::max_depth levels, but building and
 * destroying have no such limit, and some tests rely on that to make trees the others must refuse.
 */
#include "json/element.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "tree_text.h"

namespace {

using tree_text::text;
using tree_text::tree;

// A chain of `levels` arrays, each holding the next; the innermost is empty.
qorjson::element nested_arrays(int levels) {
  qorjson::element root;
  qorjson::element* current = &root;
  // Starts at 1 because the innermost array is made after the loop: levels 1 gives "[]" and levels
  // 2 gives "[[]]". Going down by pointer instead of recursion lets the chain reach a million
  // levels.
  for (int i = 1; i < levels; ++i) current = &current->make_array().emplace_back();
  current->make_array();
  return root;
}

qorjson::element netbuf_element(const std::string& bytes) {
  qorjson::element e;
  e.make_netbuf().append(bytes);
  return e;
}

TEST(element, MakeKeepsTheSameKindAndReplacesOthers) {
  qorjson::element e = tree(R"([1,2])");
  // The element is already an array, so the call hands back the existing one and the new null
  // lands behind 1 and 2.
  e.make_array().emplace_back();
  EXPECT_EQ(text(e), "[1,2,null]") << "same kind keeps the value";

  e.make_object()["a"].make_string() = "x";
  EXPECT_EQ(text(e), R"({"a":"x"})") << "another kind starts empty";
  // Asking for a kind the element does not hold drops the old value and starts empty, so even a
  // make call in a check changes the element. Asking again for the same kind returns what was
  // assigned.
  EXPECT_EQ(e.make_string(), "");
  e.make_string() = "abc";
  EXPECT_EQ(e.make_string(), "abc");
  EXPECT_EQ(e.make_number(), 0);
  e.make_number() = 5;
  EXPECT_EQ(e.make_number(), 5);
  EXPECT_EQ(e.make_netbuf().size(), 0);
  EXPECT_EQ(e.kind(), qorjson::kind_netbuf);
  EXPECT_EQ(e.make_raw_javascript(), "");
  EXPECT_EQ(e.kind(), qorjson::kind_raw_javascript);
  EXPECT_EQ(e.make_raw_javascript_nb().size(), 0);
  EXPECT_EQ(e.kind(), qorjson::kind_raw_javascript_nb);
  EXPECT_TRUE(e.make_object().empty());
  e.destroy_();
  EXPECT_EQ(e.kind(), qorjson::kind_null);
}

TEST(element, AsStringTurnsANetbufIntoAString) {
  qorjson::element e = netbuf_element("ab");
  // The first call converts the element itself, so the kind is a string from here on, not just the
  // returned value.
  ASSERT_NE(e.as_string(), nullptr);
  EXPECT_EQ(*e.as_string(), "ab");
  EXPECT_EQ(e.kind(), qorjson::kind_string);

  // Other kinds give a null pointer and must come through unchanged.
  for (const char* other : {"null", "5", "[]", "{}"}) {
    qorjson::element o = tree(other);
    EXPECT_EQ(o.as_string(), nullptr) << other;
    EXPECT_EQ(text(o), other);
  }
  qorjson::element raw;
  raw.make_raw_javascript() = "1";
  // Raw script is held as text too, but it does not count as a string.
  EXPECT_EQ(raw.as_string(), nullptr);
}

TEST(element, CopiesAreIndependentAndNetbufsShareChunks) {
  qorjson::element original = tree(R"({"a":[1,{"b":"x"}],"c":null})");
  original.get("n").make_netbuf().append(std::string(3000, 'n'));
  qorjson::element copy(original);
  // Writes deep inside the copy; the original must still hold "x" there.
  copy.get("a[1].b").make_string() = "changed";
  EXPECT_EQ(original.c_get("a[1].b")->c_string()->c_str(), std::string("x"));
  EXPECT_TRUE(copy.c_get("n")->equal(*original.c_get("n")));

  const char* ours = nullptr;
  const char* theirs = nullptr;
  int length = 0;
  // Fetches the address of the first chunk on each side.
  vopa::netbuf::iterator(*copy.c_get("n")->c_netbuf()).get(ours, length);
  vopa::netbuf::iterator(*original.c_get("n")->c_netbuf()).get(theirs, length);
  // Comparing the pointers, not the characters, shows that the copy refers to the same memory
  // instead of a duplicate.
  EXPECT_EQ(ours, theirs);

  qorjson::element assigned;
  assigned = original;
  EXPECT_TRUE(assigned.equal(original));
  // Assigning a part of a tree to the tree itself.
  assigned = *assigned.c_get("a");
  EXPECT_EQ(text(assigned), R"([1,{"b":"x"}])");

  qorjson::element moved(std::move(assigned));
  EXPECT_EQ(assigned.kind(), qorjson::kind_null);
  EXPECT_EQ(text(moved), R"([1,{"b":"x"}])");

  qorjson::element a = tree("1");
  qorjson::element b = tree(R"(["b"])");
  a.swap(b);
  EXPECT_EQ(text(a), R"(["b"])");
  EXPECT_EQ(text(b), "1");
}

// One element of every kind, strings both shorter and longer than fit
// without an allocation of their own.
std::vector<qorjson::element> one_of_each_kind() {
  std::vector<qorjson::element> all;
  all.emplace_back();
  // The references from emplace_back are used at once, before another insertion can move the
  // items.
  all.emplace_back().make_string() = "ab";
  all.emplace_back().make_string() = std::string(40, 's');
  all.push_back(tree(R"([1,"x",{"k":"v"}])"));
  all.push_back(tree(R"({"a":[2],"b":"y"})"));
  all.emplace_back().make_number() = -7;
  all.emplace_back().make_raw_javascript() = std::string(30, 'r');
  all.push_back(netbuf_element("nb"));
  all.emplace_back().make_raw_javascript_nb().append(std::string(20, 'j'));
  return all;
}

// Moves and swaps carry every kind of value whole between elements of any
// kind, and leave a moved-from element null.
TEST(element, MovesAndSwapsCarryEveryKind) {
  const std::vector<qorjson::element> samples = one_of_each_kind();
  // Nine samples give 81 ordered pairs, including each kind with itself.
  for (const qorjson::element& first : samples) {
    for (const qorjson::element& second : samples) {
      SCOPED_TRACE(text(first) + " and " + text(second));
      qorjson::element a(first);
      qorjson::element b(second);
      a.swap(b);
      EXPECT_EQ(text(a), text(second));
      EXPECT_EQ(text(b), text(first));

      // Here "a" still holds the second value, so the move must release it before taking over the
      // first.
      a = std::move(b);
      EXPECT_EQ(text(a), text(first));
      EXPECT_EQ(b.kind(), qorjson::kind_null);

      qorjson::element c(std::move(a));
      EXPECT_EQ(text(c), text(first));
      EXPECT_EQ(a.kind(), qorjson::kind_null);
    }
    // Swapping with itself must not lose the value.
    qorjson::element self(first);
    self.swap(self);
    EXPECT_EQ(text(self), text(first));
  }
}

TEST(element, EqualCompares) {
  struct test_case {
    qorjson::element a;
    qorjson::element b;
    bool equal;
  };
  // A string and a netbuf with the same bytes are equal in either order, but 1 and "1" are not.
  // Item order matters in arrays, while the order in which object keys were written does not.
  const test_case cases[] = {
      {tree("null"), tree("null"), true},
      {tree("1"), tree("1"), true},
      {tree("1"), tree("2"), false},
      {tree("1"), tree(R"("1")"), false},
      {tree(R"("1")"), tree("1"), false},
      {tree("null"), tree("0"), false},
      {tree(R"("ab")"), netbuf_element("ab"), true},
      {netbuf_element("ab"), tree(R"("ab")"), true},
      {netbuf_element("ab"), netbuf_element("ab"), true},
      {netbuf_element("ab"), netbuf_element("abc"), false},
      {tree(R"("ab")"), netbuf_element("abc"), false},
      {tree(R"("")"), netbuf_element(""), true},
      {tree("[1,2]"), tree("[1,2]"), true},
      {tree("[1,2]"), tree("[2,1]"), false},
      {tree("[1,2]"), tree("[1,2,3]"), false},
      {tree("[]"), tree("{}"), false},
      {tree(R"({"a":1,"b":[2]})"), tree(R"({"b":[2],"a":1})"), true},
      {tree(R"({"a":1})"), tree(R"({"b":1})"), false},
      {tree(R"({"a":1})"), tree(R"({"a":2})"), false},
      {tree(R"({"a":1})"), tree(R"({"a":1,"b":1})"), false},
  };
  for (const test_case& test : cases) {
    EXPECT_EQ(test.a.equal(test.b), test.equal) << text(test.a) << " vs " << text(test.b);
  }
}

TEST(element, RawJavascriptIsNotComparable) {
  qorjson::element raw;
  raw.make_raw_javascript() = "1";
  qorjson::element raw_nb;
  raw_nb.make_raw_javascript_nb().append("1");
  // Raw script on the left throws whatever stands on the right, even another raw value.
  for (const qorjson::element& other : {tree("1"), tree(R"("1")"), tree("null"), raw}) {
    EXPECT_THROW(raw.equal(other), vopa::exception);
    EXPECT_THROW(raw_nb.equal(other), vopa::exception);
    // With raw script on the right, the other kinds simply compare as unequal. The raw sample is
    // skipped because it would be on the left again and throw.
    if (other.kind() != qorjson::kind_raw_javascript) {
      EXPECT_FALSE(other.equal(raw));
    }
  }
  // Checks only the message; that this comparison throws is already required by the loop above.
  try {
    raw.equal(raw);
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'equal'");
  }
}

// Trees built through the API may be arbitrarily deep; taking them apart
// must not use the call stack per level.
TEST(element, DestroysTreesOfAnyDepth) {
  {
    // Taken apart by its destructor at the end of the block. The cases below do the same through
    // assignment and through reset of a path.
    qorjson::element deep = nested_arrays(1000000);
  }
  qorjson::element deep_objects;
  qorjson::element* current = &deep_objects;
  for (int i = 0; i < 1000000; ++i) current = &current->make_object()["k"];
  // Replacing the value has to free a million nested objects first.
  deep_objects = tree("1");
  EXPECT_EQ(text(deep_objects), "1");

  qorjson::element list = nested_arrays(300000);
  // Removes the item and its 299999 levels, leaving an empty array rather than a null in its
  // place.
  list.reset("[0]");
  EXPECT_EQ(text(list), "[]");
}

TEST(element, CopyAndCompareStopBeyondTheDepthLimit) {
  const qorjson::element at_limit = nested_arrays(qorjson::max_depth);
  const qorjson::element copy(at_limit);
  EXPECT_TRUE(copy.equal(at_limit));

  // Building has no depth limit, which is what makes this tree possible.
  const qorjson::element too_deep = nested_arrays(qorjson::max_depth + 1);
  try {
    qorjson::element failed(too_deep);
    FAIL() << "a copy deeper than the limit was made";
  } catch (const vopa::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind(":Error in 'copy_from_'", 0), 0u) << e.what();
  }
  // Comparing a tree with itself still walks it, so it hits the limit as well.
  EXPECT_THROW(too_deep.equal(too_deep), vopa::exception);
  qorjson::element target = tree("5");
  // The copy must fail before the old value is given up, or the 5 would be lost.
  EXPECT_THROW(target = too_deep, vopa::exception);
  EXPECT_EQ(text(target), "5") << "a failed assignment leaves the target as it was";
}

}  // namespace
