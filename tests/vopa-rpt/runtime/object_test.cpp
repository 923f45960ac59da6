/*
 * Tests the reference-counted handle: errors on an empty one, assignment, conversion to a base,
 * and counting by hand with AddRef and Release. The counted type raises a counter outside itself
 * when it dies, so a test can still read when and how often that happened. Code that works with a
 * raw pointer and count cell reads both from the handle before resetting it.
 */
#include "runtime/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"

namespace {

struct counted {
  explicit counted(std::atomic<int>* deaths) : deaths(deaths) {}
  virtual ~counted() { ++*deaths; }
  // Atomic because the last release, and so the destructor, may happen on any thread.
  std::atomic<int>* deaths;
};
struct derived : counted {
  using counted::counted;
};

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const vopa::exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(Object, EmptyHandleErrors) {
  vopa::object<int> empty;
  EXPECT_EQ(error_of([&] { empty.get(); }), ":Error in 'get'");
  EXPECT_EQ(error_of([&] { empty.AddRef(); }), ":Error in 'AddRef'");
  int* p = nullptr;
  unsigned* count = nullptr;
  EXPECT_EQ(error_of([&] { vopa::object<int>::Release(p, count); }), ":Error in 'Release'");
  EXPECT_EQ(error_of([&] { vopa::access_object<int> a(empty); }), ":Error in 'get'");
  // Wrapping a null pointer is no error; it gives a handle that tests false.
  EXPECT_FALSE(vopa::object<int>(nullptr));
}

TEST(Object, AssignmentTakesTheNewObjectBeforeReleasingTheOld) {
  // The old object owns the source handle: releasing it first would free
  // the source before it is read.
  struct node {
    std::optional<vopa::object<node>> next;
  };
  vopa::object<node> head(new node);
  head->next.emplace(new node);
  head = *head->next;
  // head now refers to the second node, whose own next was never filled.
  EXPECT_FALSE(head->next.has_value());

  vopa::object<node>& alias = head;
  // Assigning a handle to itself must not let the sole reference reach zero on the way.
  head = alias;
  EXPECT_TRUE(head);
}

TEST(Object, DerivedHandleConvertsToBaseAndSharesTheCount) {
  std::atomic<int> deaths = 0;
  vopa::object<counted> base;
  {
    vopa::object<derived> d(new derived(&deaths));
    base = d;
    EXPECT_EQ(base.count_cell(), d.count_cell());
  }
  EXPECT_EQ(deaths, 0);
  base.reset();
  EXPECT_EQ(deaths, 1);
}

TEST(Object, AccessObjectKeepsTheObjectAliveForOneCall) {
  std::atomic<int> deaths = 0;
  vopa::object<counted> h(new counted(&deaths));
  counted* raw = h.get();
  unsigned* count = h.count_cell();
  {
    vopa::access_object<counted> during(raw, count);
    // The count goes from 2 to 1 here, and to 0 when during leaves the block.
    h.reset();
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(during.get(), raw);
  }
  EXPECT_EQ(deaths, 1);
}

TEST(Object, AddRefIsBalancedByRelease) {
  std::atomic<int> deaths = 0;
  vopa::object<counted> h(new counted(&deaths));
  // The count is now 2: the reset below takes it to 1, and Release to 0.
  h.AddRef();
  counted* raw = h.get();
  unsigned* count = h.count_cell();
  h.reset();
  EXPECT_EQ(deaths, 0);
  vopa::object<counted>::Release(raw, count);
  EXPECT_EQ(deaths, 1);
  // Release takes both arguments by reference and clears them, so they cannot be used again by
  // mistake.
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(count, nullptr);
}

// Many threads copy and drop handles to one object, directly and through a
// base pointer that joins by address; the object dies once, after the last.
TEST(Object, ConcurrentCopiesAndReleasesDestroyOnce) {
  std::atomic<int> deaths = 0;
  const std::size_t before = vopa::object_registry::instance().size();
  {
    const vopa::object<derived> shared(new derived(&deaths));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&shared, t] {
        for (int i = 0; i < 5000; ++i) {
          vopa::object<derived> copy(shared);
          vopa::object<counted> base(copy);
          vopa::object<counted> joined(static_cast<counted*>(copy.get()));
          // Drops copy early when i + t is odd, so neighbouring threads release in a different
          // order in the same round.
          if ((i + t) % 2) copy = vopa::object<derived>();
          base = joined;
        }
      });
    }
    for (std::thread& th : threads) th.join();
    // The threads are done, but shared still holds its reference.
    EXPECT_EQ(deaths, 0);
  }
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(vopa::object_registry::instance().size(), before);
}

}  // namespace
