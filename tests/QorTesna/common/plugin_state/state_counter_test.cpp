/*
 * Checks a counter that publishes at a tree path whether at least one counter of its kind is
 * running. Counters share an atomic through a pointer: the start that takes it from 0 to 1 writes
 * 1 at the path, the stop that returns it to 0 writes 0, and those between write nothing. The
 * tests overwrite the path with a sentinel text, so a missing write can be told from a repeated
 * one.
 */
#include "plugin_state/state_counter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/counted_watcher.h"
#include "plugin_host/state_ifc_impl.h"
#include "runtime/atomic.h"
#include "test_values.h"

namespace {

using qor_test::text_value;

// Counters of one kind below a fresh node. A sentinel text written over a
// counted path shows whether a counter wrote there since.
class CounterOnTree : public ::testing::Test {
 protected:
  // "1", "0", the sentinel or "none".
  std::string at(const std::string& path) {
    const qorjson::element value = parent.state_get_raw(path);
    if (const long long* n = value.c_number()) return std::to_string(*n);
    if (const std::string* s = value.c_string()) return *s;
    return "none";
  }
  void mark(const std::string& path) { ASSERT_TRUE(parent.state_set(path, text_value("mark"), false)); }
  plugin_abi::state_ifc* parent_ifc() { return parent.ifc.get(); }

  plugin::state parent{qor_tesna::plugin_v4::make_state_ifc(qor_test::fresh_root())};
  // Declared in the fixture so that it outlives the counters in the test bodies, whose destructors
  // still count down through the pointer.
  vopa::atomic kind{0};
};

TEST_F(CounterOnTree, FirstStartAndLastStopWrite) {
  plugin::state_counter first(&kind);
  plugin::state_counter second(&kind);
  ASSERT_TRUE(first.start(parent_ifc(), "live.view"));
  EXPECT_EQ(at("live.view"), "1");
  EXPECT_EQ(first.path(), "live.view");
  mark("live.view");
  ASSERT_TRUE(second.start(parent_ifc(), "live.view"));
  EXPECT_EQ(kind.load(), 2);
  EXPECT_EQ(at("live.view"), "mark") << "only the first writes";
  first.stop();
  EXPECT_EQ(at("live.view"), "mark") << "one is still alive";
  EXPECT_TRUE(first.path().empty());
  second.stop();
  EXPECT_EQ(at("live.view"), "0");
  EXPECT_EQ(kind.load(), 0);
  mark("live.view");
  // Stopping twice must not count down twice: the total stays 0 instead of reaching -1, which
  // would spoil the next first start.
  second.stop();
  EXPECT_EQ(at("live.view"), "mark") << "a stopped counter writes nothing";
  EXPECT_EQ(kind.load(), 0);
}

TEST_F(CounterOnTree, StartRefusesEmptyPathAndStartedCounter) {
  plugin::state_counter counter(&kind);
  EXPECT_FALSE(counter.start(parent_ifc(), ""));
  EXPECT_EQ(kind.load(), 0);
  EXPECT_EQ(at(""), "none") << "nothing written at the parent";
  EXPECT_EQ(qor_test::thrown_int([&] { counter.state_get_raw("x"); }), 1) << "still unbound";

  ASSERT_TRUE(counter.start(parent_ifc(), "a"));
  mark("a");
  EXPECT_FALSE(counter.start(parent_ifc(), "b"));
  EXPECT_EQ(counter.path(), "a");
  EXPECT_EQ(kind.load(), 1);
  EXPECT_EQ(at("a"), "mark");
  EXPECT_EQ(at("b"), "none");
}

TEST_F(CounterOnTree, RestartRebindsAndTheDestructorStops) {
  vopa::atomic other{0};
  {
    plugin::state_counter counter(&kind);
    ASSERT_TRUE(counter.start(parent_ifc(), "a"));
    counter.stop();
    EXPECT_EQ(at("a"), "0");
    EXPECT_EQ(*counter.state_get_raw("").c_number(), 0) << "the node stays bound";
    // The pointer is changed only between stop and start, so the count taken from one atomic is
    // given back to the same one.
    counter.shared_count = &other;  // another kind while stopped
    ASSERT_TRUE(counter.start(parent_ifc(), "b"));
    EXPECT_EQ(at("b"), "1");
    EXPECT_EQ(other.load(), 1);
    EXPECT_EQ(kind.load(), 0);
  }
  EXPECT_EQ(at("b"), "0");
  EXPECT_EQ(other.load(), 0);
}

}  // namespace
