/*
 * Checks how a JSON element is seen and rebuilt through a view made of a function table and a
 * context pointer. The type entry reports the kind, an accessor answers for its own kind and gives
 * null for others, and make() turns the view back into an element. Buffers keep sharing their
 * bytes when they cross. Other tests hold the limits, which are a missing element, an unknown kind
 * and nesting that is too deep, and the byte offsets at which another module finds the entries.
 */
#include "plugin_abi/xapi_in_element.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "json/element.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/xapi_in_element_map.h"
#include "plugin_abi/xapi_in_element_vector.h"
#include "plugin_abi/xapi_out_element.h"
#include "support/exception_text.h"
#include "xapi_table_bytes.h"

namespace {

using qorjson::element;
using xapi_test::function_at;
using xapi_test::word_at;

element sample_tree() {
  element e;
  // The explicit length keeps the zero byte inside the string; a copy that treated it as a C
  // string would stop after "a".
  e["text"].make_string() = std::string("a\0b", 3);
  e["n"].make_number() = -5;
  e["list[0]"].make_number() = 1;
  e["list[1]"].make_string() = "two";
  e["list[2]"];  // null
  e["deep.er.est"].make_string() = "x";
  e["buf"].make_netbuf().append(std::string("bytes"));
  return e;
}

TEST(XapiInElement, MakeCopiesEveryKind) {
  struct row {
    const char* name;
    element value;
  };
  std::vector<row> rows;
  rows.push_back({"null", element()});
  {
    element e;
    e.make_string() = "text";
    rows.push_back({"string", e});
  }
  {
    element e;
    e.make_number() = INT64_MIN;
    rows.push_back({"number", e});
  }
  rows.push_back({"tree", sample_tree()});
  {
    element e;
    e.make_array();
    rows.push_back({"empty array", e});
  }
  for (const row& r : rows) {
    element out;
    // out starts with other content, so even the null row shows that make() replaces what was
    // there.
    out.make_string() = "old";
    xapi_in<element>(&r.value).make(out);
    EXPECT_TRUE(out.equal(r.value)) << r.name << ": " << out.to_javascript();
    EXPECT_EQ(out.kind(), r.value.kind()) << r.name;
  }
}

// Raw script is passed on as text and not parsed: {"a":1} arrives as the same characters under the
// raw kind, not as an object with a member.
TEST(XapiInElement, RawScriptKindsKeepTheirKindAndText) {
  element raw;
  raw.make_raw_javascript() = "{\"a\":1}";
  element raw_nb;
  raw_nb.make_raw_javascript_nb().append(std::string("[1,2]"));
  const element out = xapi_in<element>(&raw).make();
  ASSERT_EQ(out.kind(), qorjson::kind_raw_javascript);
  EXPECT_EQ(*out.c_string(), "{\"a\":1}");
  const element out_nb = xapi_in<element>(&raw_nb).make();
  ASSERT_EQ(out_nb.kind(), qorjson::kind_raw_javascript_nb);
  EXPECT_EQ(out_nb.c_netbuf()->to_string(), "[1,2]");
}

TEST(XapiInElement, AnEmptyViewHasTypeMinusOneAndCannotBeMade) {
  const xapi_in<element> empty(static_cast<const element*>(nullptr));
  EXPECT_EQ(empty.type(), -1);
  element out;
  EXPECT_EQ(qor_test::failure_of([&] { empty.make(out); }), ":Error in 'make'");
}

TEST(XapiInElement, AnUnknownKindFromAnotherModuleCannotBeMade) {
  xapi_in_element_vt foreign = xapi_in<element>::vt_;
  // The context is an ordinary null element, so the refusal can come only from the number this
  // table reports. A lambda without captures converts to the plain function pointer the table
  // needs.
  foreign.type_ = [](const void*) -> std::int32_t { return 8; };
  const element value;
  element out;
  EXPECT_EQ(qor_test::failure_of([&] { xapi_in<element>(&foreign, &value).make(out); }),
            ":Error in 'make'");
}

// A wrong kind gives a null pointer or a view with a null context, not a conversion, so 7 is not
// offered as "7". Raw script is kept apart from strings: get_str_ gives null where get_str_raw_
// answers.
TEST(XapiInElement, AccessorsAnswerOnlyForTheirOwnKind) {
  element number;
  number.make_number() = 7;
  const xapi_in<element> view(&number);
  const xapi_in_element_vt& t = *view.descriptor;
  EXPECT_EQ(t.get_nb_(view.context), nullptr);
  EXPECT_EQ(t.get_nb_raw_(view.context), nullptr);
  EXPECT_EQ(t.get_str_(view.context).context, nullptr);
  EXPECT_EQ(t.get_str_raw_(view.context).context, nullptr);
  EXPECT_EQ(t.get_array_(view.context).context, nullptr);
  EXPECT_EQ(t.get_obj_(view.context).context, nullptr);
  ASSERT_NE(t.get_num_(view.context), nullptr);
  EXPECT_EQ(*t.get_num_(view.context), 7);

  element raw;
  raw.make_raw_javascript() = "1";
  const xapi_in<element> raw_view(&raw);
  EXPECT_EQ(raw_view.descriptor->get_str_(raw_view.context).context, nullptr);
  EXPECT_NE(raw_view.descriptor->get_str_raw_(raw_view.context).context, nullptr);
  EXPECT_EQ(raw_view.descriptor->get_num_(raw_view.context), nullptr);
}

// "a" disappears although the source never mentions it. The map view's own make() keeps such keys,
// so the element has to start from an empty object.
TEST(XapiInElement, AnObjectMakeReplacesTheMembersOutHeld) {
  element source;
  source["b"].make_number() = 2;
  element out;
  out["a"].make_number() = 1;
  out["b"].make_string() = "old";
  xapi_in<element>(&source).make(out);
  EXPECT_EQ(out.to_javascript(), "{\"b\":2}");
}

TEST(XapiInElement, AnArrayMakeLeavesExactlyTheViewedItems) {
  element source;
  source["[0]"].make_number() = 1;
  element out;
  // Each "[]" appends an item, so out begins with four and must shrink to one.
  for (int i = 0; i < 4; ++i) out["[]"].make_string() = "old";
  xapi_in<element>(&source).make(out);
  EXPECT_EQ(out.to_javascript(), "[1]");
}

element nested_arrays(int levels) {
  element root;
  element* at = &root;
  // Each round turns the current element into an array with one child and steps into that child,
  // so two levels give [[null]]. The pointer stays valid because a parent array does not grow
  // again.
  for (int i = 0; i < levels; ++i) at = &at->make_array().emplace_back();
  return root;
}

// The deepest tree allowed has exactly max_depth arrays around a null. One more level makes make()
// fail instead of recursing further, and the message names the limit of 256.
TEST(XapiInElement, MakeRefusesTreesNestedDeeperThanTheLimit) {
  const element deepest_allowed = nested_arrays(xapi_in<element>::max_depth);
  element out;
  xapi_in<element>(&deepest_allowed).make(out);
  EXPECT_TRUE(out.equal(deepest_allowed));

  const element too_deep = nested_arrays(xapi_in<element>::max_depth + 1);
  EXPECT_EQ(qor_test::failure_of([&] { xapi_in<element>(&too_deep).make(out); }),
            ":Error in 'make': nested deeper than 256 levels");

  element objects;
  element* at = &objects;
  // The <= gives max_depth + 1 nested objects, one past the limit, so objects must count towards
  // the depth as arrays do.
  for (int i = 0; i <= xapi_in<element>::max_depth; ++i) at = &at->make_object()["k"];
  EXPECT_NE(qor_test::failure_of([&] { xapi_in<element>(&objects).make(out); }), "");
}

TEST(XapiInElement, ABufferCrossesWithoutACopy) {
  static const char bytes[] = "shared bytes";
  int released = 0;
  element source;
  // The size leaves out the terminating zero of the literal, so the buffer holds 12 bytes.
  source.make_netbuf().append_raw_static(bytes, sizeof bytes - 1, false);
  element raw_source;
  raw_source.make_raw_javascript_nb().append_raw(
      const_cast<char*>(bytes), sizeof bytes - 1, false, [](void* n) { ++*static_cast<int*>(n); },
      &released, false);
  for (const element* e : {&source, &raw_source}) {
    const element out = xapi_in<element>(e).make();
    ASSERT_NE(out.c_netbuf(), nullptr);
    const char* p = nullptr;
    int len = 0;
    out.c_netbuf()->whole(p, len);
    // The same address, not just equal content, shows that the bytes were shared.
    EXPECT_EQ(p, bytes);
    EXPECT_EQ(len, static_cast<int>(sizeof bytes - 1));
  }
  // The copies made in the loop are already destroyed, so this drops the last reference and the
  // release callback must have run exactly once.
  raw_source = element();
  EXPECT_EQ(released, 1);
}

TEST(XapiInElement, TheTableHasTheFixedByteLayout) {
  element e;
  e.make_string() = "s";
  const void* table = &xapi_in<element>::vt_;
  EXPECT_EQ(word_at(table, 0), 0u);
  // This table has two 32-bit words in front, so its functions start at 8 and follow every eight
  // bytes. The future's table has one such word and starts them at 4.
  EXPECT_EQ(word_at(table, 4), 0u);
  auto type = function_at<std::int32_t (*)(const void*)>(table, 8);
  auto get_str = function_at<xapi_in<std::string> (*)(const void*)>(table, 32);
  auto get_str_raw = function_at<xapi_in<std::string> (*)(const void*)>(table, 40);
  EXPECT_EQ(type(&e), qorjson::kind_string);
  EXPECT_EQ(type(nullptr), -1);
  EXPECT_EQ(get_str(&e).str(), "s");
  EXPECT_EQ(get_str_raw(&e).context, nullptr);

  element n;
  n.make_number() = 9;
  EXPECT_EQ(*function_at<const std::int64_t* (*)(const void*)>(table, 64)(&n), 9);
  element b;
  b.make_netbuf();
  // The entry hands out the buffer's own pointer, while the raw variant at 24 gives null for a
  // plain buffer.
  EXPECT_EQ(function_at<void* (*)(const void*)>(table, 16)(&b), b.c_netbuf()->get_ptr());
  EXPECT_EQ(function_at<void* (*)(const void*)>(table, 24)(&b), nullptr);
  element a;
  a.make_array().resize(3);
  EXPECT_EQ(function_at<xapi_in<xapi_element_vector> (*)(const void*)>(table, 48)(&a).size(), 3u);
  EXPECT_EQ(function_at<xapi_in<xapi_element_map> (*)(const void*)>(table, 56)(&a).context, nullptr);

  const void* out_table = &xapi_out<element>::vt_;
  EXPECT_EQ(word_at(out_table, 0), 0u);
  EXPECT_EQ(word_at(out_table, 4), 0u);
  element target;
  function_at<void (*)(void*, xapi_in<element>)>(out_table, 8)(&target, xapi_in<element>(&n));
  EXPECT_TRUE(target.equal(n));
}

}  // namespace
