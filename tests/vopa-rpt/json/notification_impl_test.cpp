/*
 * Compares the prefix search of the notification table with a plain scan over all subscribed
 * paths, then checks by reference counts how long the table holds on to a sink.
 */
#include "json/notification_impl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/refc_obj.h"
#include "json/element.h"
#include "json/typed_value.h"

namespace {

using qorjson::notification_impl;

// The tests need only the identity and the reference count of a sink, so a notification does
// nothing.
class null_sink : public virtual vopa::refc_obj_class, public qorjson::i_dom_notify_sink {
 public:
  void notify(const std::vector<qorjson::modify>&) override {}
};

// Paths that interleave in byte order with the prefixes of the changed
// paths below, so that finding the prefixes has to skip over others.
const char* const subscribed[] = {
    "",    "a",     "a.",    "a.b",  "a.b.c", "a.b.c.d", "a.bc", "a.b[0]", "a[0]",
    "a-",  "a.a.z", "a.b.b", "ab",   "ab.c",  "abc",     "b",    "b.a",    "\xff",
    "a.c", "a.b.a", "a.b.d", "a.ba", "aa",    "a.b.c.",  "a.ab", "a.b!",   "a.b.",
};

const char* const changed[] = {
    "",      "a",     "a.b",    "a.b.c",  "a.b.c.d.e", "a.bc.x", "a.b[0].k", "a.b[1]", "abcd",
    "ab.cd", "b.a.b", "c",      "\xff\xff", "a.b.c.e",  "a.b.cc", "a.b.b.b",  "a.a",    "a.",
};

TEST(NotificationTable, FindsEveryCharacterPrefix) {
  notification_impl table;
  const notification_impl::sink_handle sink(new null_sink);
  for (const char* path : subscribed) table.add(path, sink);

  for (const char* change : changed) {
    SCOPED_TRACE(change);
    notification_impl::record_lists lists;
    table.collect(change, qorjson::encode(1), lists);

    // The scan goes by characters and not by path components: the change "a.bc.x" also matches the
    // subscription "a.b", which receives the remainder "c.x".
    notification_impl::record_lists expected;
    for (const std::string path : subscribed)
      if (std::string_view(change).starts_with(path))
        expected[path].emplace_back(std::string(change).substr(path.size()), qorjson::encode(1));

    ASSERT_EQ(lists.size(), expected.size());
    // The sizes were asserted equal above, so the second iterator cannot run past its end while
    // only the first is tested.
    for (auto a = lists.begin(), b = expected.begin(); a != lists.end(); ++a, ++b) {
      EXPECT_EQ(a->first, b->first);
      ASSERT_EQ(a->second.size(), 1u);
      EXPECT_EQ(a->second[0].path, b->second[0].path);
    }
  }
}

TEST(NotificationTable, KeepsEachSinkOncePerPath) {
  notification_impl table;
  const notification_impl::sink_handle first(new null_sink), second(new null_sink);
  table.add("p", first);
  table.add("p", second);
  table.add("p", first);
  EXPECT_EQ(first.get()->refc_count(), 2);  // the handle and one table entry
  table.remove("p", first);
  // The second remove finds no entry and must not give up another reference, or the handle would
  // lose its own.
  table.remove("p", first);
  EXPECT_EQ(first.get()->refc_count(), 1);
  table.remove("p", second);
  EXPECT_EQ(second.get()->refc_count(), 1);
  // The path is gone with its last sink: nothing is collected for it.
  notification_impl::record_lists lists;
  table.collect("p", qorjson::element(), lists);
  EXPECT_TRUE(lists.empty());
}

}  // namespace
