/*
 * Checks the views over element maps, string maps and element vectors that modules pass to each
 * other. A lookup reports whether the key is there and writes its result only on a hit, while a
 * walk hands each key and value to a callback together with a user pointer. make() on a map merges
 * into the target, but on a vector it replaces the content. Other tests call the table entries at
 * fixed byte offsets, and a recording table shows which calls result from assigning a string map.
 */
#include "plugin_abi/xapi_in_element_map.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json/element.h"
#include "plugin_abi/xapi_in_element_vector.h"
#include "plugin_abi/xapi_in_string_map.h"
#include "plugin_abi/xapi_out_string_map.h"
#include "xapi_table_bytes.h"

namespace {

using qorjson::element;
using xapi_test::function_at;
using xapi_test::word_at;

using key_list = std::vector<std::string>;

// The user pointer brings back the list that the test passed to insert_all_. str() makes an owned
// copy of the key, so the list does not depend on the view after the call.
void collect_key(void* user, xapi_in<std::string> key, xapi_in<element>) {
  static_cast<key_list*>(user)->push_back(key.str());
}
void collect_text_key(void* user, xapi_in<std::string> key, xapi_in<std::string>) {
  static_cast<key_list*>(user)->push_back(key.str());
}

TEST(XapiInMap, MembersAreWalkedInBytewiseKeyOrder) {
  // "\xff" comes last only if bytes compare as unsigned. As a signed char it would be -1 and sort
  // before "a".
  const key_list expected = {"", "a", "ab", "b", "\xff"};
  xapi_element_map members;
  xapi_string_map texts;
  // Filling the maps from the last key to the first shows that the order comes from the map and
  // not from insertion.
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
    members[*it].make_string() = *it;
    texts[*it] = *it;
  }
  key_list seen;
  const xapi_in<xapi_element_map> view(&members);
  view.descriptor->insert_all_(view.context, &collect_key, &seen);
  EXPECT_EQ(seen, expected);
  seen.clear();
  const xapi_in<xapi_string_map> text_view(&texts);
  text_view.descriptor->insert_all_(text_view.context, &collect_text_key, &seen);
  EXPECT_EQ(seen, expected);
}

TEST(XapiInMap, LookupsAnswerPresenceAndLeaveOutAloneWhenMissing) {
  xapi_element_map members;
  members["k"].make_number() = 3;
  const xapi_in<xapi_element_map> view(&members);
  EXPECT_TRUE(view.has("k"));
  EXPECT_FALSE(view.has("K"));
  EXPECT_EQ(view.size(), 1u);
  element out;
  // A miss must return false without clearing out, so a caller can keep a default there.
  out.make_string() = "untouched";
  EXPECT_FALSE(view.get("missing", out));
  EXPECT_EQ(*out.c_string(), "untouched");
  EXPECT_TRUE(view.get("k", out));
  EXPECT_EQ(*out.c_number(), 3);

  const xapi_string_map texts = {{"k", std::string("v\0w", 3)}};
  const xapi_in<xapi_string_map> text_view(&texts);
  std::string text = "untouched";
  EXPECT_FALSE(text_view.get("x", text));
  EXPECT_EQ(text, "untouched");
  EXPECT_TRUE(text_view.get("k", text));
  EXPECT_EQ(text, std::string("v\0w", 3));
  EXPECT_TRUE(text_view.has("k"));
  EXPECT_EQ(text_view.size(), 1u);
}

// The merge touches only the keys it brings: "b" changes from "old" to 2 while "a" keeps its 1. A
// caller that wants an exact copy has to pass an empty map.
TEST(XapiInMap, MakeReplacesEntriesOfTheSameKeyAndKeepsOthers) {
  xapi_element_map members;
  members["b"].make_number() = 2;
  xapi_element_map out;
  out["a"].make_number() = 1;
  out["b"].make_string() = "old";
  xapi_in<xapi_element_map>(&members).make(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(*out["b"].c_number(), 2);

  const xapi_string_map texts = {{"b", "new"}};
  xapi_string_map text_out = {{"a", "1"}, {"b", "old"}};
  xapi_in<xapi_string_map>(&texts).make(text_out);
  EXPECT_EQ(text_out, (xapi_string_map{{"a", "1"}, {"b", "new"}}));
}

TEST(XapiInMap, TheTablesHaveTheFixedByteLayout) {
  xapi_element_map members;
  members["k"].make_number() = 1;
  const void* table = &xapi_in<xapi_element_map>::vt_;
  const std::string key = "k";
  EXPECT_EQ(word_at(table, 0), 0u);
  // Presence crosses as a 32-bit integer, with 1 for found, so the two sides need not agree on the
  // size of a bool.
  EXPECT_EQ((function_at<std::int32_t (*)(const void*, xapi_in<std::string>)>(table, 4)(
                &members, xapi_in<std::string>(&key))),
            1);
  element got;
  EXPECT_EQ((function_at<std::int32_t (*)(const void*, xapi_in<std::string>, xapi_out<element>)>(
                table, 12)(&members, xapi_in<std::string>(&key), xapi_out<element>(&got))),
            1);
  EXPECT_EQ(*got.c_number(), 1);
  EXPECT_EQ(function_at<std::size_t (*)(const void*)>(table, 20)(&members), 1u);
  key_list seen;
  // The callback comes before the user pointer, which is passed on to collect_key as its first
  // argument.
  function_at<void (*)(const void*, xapi_in_element_map_vt::member_fn, void*)>(table, 28)(
      &members, &collect_key, &seen);
  EXPECT_EQ(seen, key_list{"k"});

  const xapi_string_map texts = {{"k", "v"}, {"l", "w"}};
  const void* text_table = &xapi_in<xapi_string_map>::vt_;
  EXPECT_EQ(word_at(text_table, 0), 0u);
  std::string text;
  EXPECT_EQ((function_at<std::int32_t (*)(const void*, xapi_in<std::string>, xapi_out<std::string>)>(
                text_table, 12)(&texts, xapi_in<std::string>(&key), xapi_out<std::string>(&text))),
            1);
  EXPECT_EQ(text, "v");
  EXPECT_EQ(function_at<std::size_t (*)(const void*)>(text_table, 20)(&texts), 2u);

  xapi_element_vector items(2);
  items[1].make_number() = 5;
  // The vector's table has the item getter at 4 and the size at 12, whereas the maps have their
  // size at 20.
  const void* vector_table = &xapi_in<xapi_element_vector>::vt_;
  EXPECT_EQ(word_at(vector_table, 0), 0u);
  EXPECT_EQ(function_at<std::size_t (*)(const void*)>(vector_table, 12)(&items), 2u);
  const xapi_in<element> item =
      function_at<xapi_in<element> (*)(const void*, std::size_t)>(vector_table, 4)(&items, 1);
  // The item view points at the element inside the vector and not at a copy, so it is only good as
  // long as that element stays in place.
  EXPECT_EQ(item.context, &items[1]);
}

// A result map of another module, recording the calls it receives.
struct recording_map {
  std::vector<std::string> calls;
  static void insert(void* ctx, xapi_in<std::string> key, xapi_in<std::string> value) {
    static_cast<recording_map*>(ctx)->calls.push_back(key.str() + "=" + value.str());
  }
  static void unused(void* ctx) { static_cast<recording_map*>(ctx)->calls.push_back("offset 12"); }
  static void clear(void* ctx) { static_cast<recording_map*>(ctx)->calls.push_back("clear"); }
};

TEST(XapiOutStringMap, AssignClearsOnceThenStoresEachEntryInKeyOrder) {
  // After the four-byte word the functions land at 4, 12 and 20. The middle one records its
  // offset, so a call to it would show up in the list.
  const xapi_out_string_map_vt table = {0, &recording_map::insert, &recording_map::unused,
                                        &recording_map::clear};
  recording_map target;
  // The entries are given with "b" first, yet "a" arrives first because the map sorts its keys.
  // Clearing has to come before the inserts, or it would wipe them out.
  xapi_out<xapi_string_map>(&table, &target).assign({{"b", "2"}, {"a", "1"}});
  EXPECT_EQ(target.calls, (std::vector<std::string>{"clear", "a=1", "b=2"}));
  target.calls.clear();
  // An empty map still clears the target, so entries from an earlier assign do not linger.
  xapi_out<xapi_string_map>(&table, &target).assign({});
  EXPECT_EQ(target.calls, std::vector<std::string>{"clear"});
}

TEST(XapiInVector, MakeGivesExactlyTheViewedItems) {
  xapi_element_vector items(2);
  items[0].make_string() = "a";
  // Starting with five items shows that the vector shrinks to the two in view; the untouched
  // second item arrives as null.
  xapi_element_vector out(5);
  xapi_in<xapi_element_vector>(&items).make(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(*out[0].c_string(), "a");
  EXPECT_EQ(out[1].kind(), qorjson::kind_null);
}

}  // namespace
