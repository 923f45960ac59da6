/*
 * Checks a counted handle over a void pointer that works through two functions supplied by the
 * caller. counter starts at one reference, which the constructor takes over without adding to it,
 * so refs shows the exact balance after each step. The raw form carries a reference between
 * handles without changing the count.
 */
#include "runtime/refc_voidp.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace {

struct counter {
  int refs = 1;
  bool throw_on_release = false;
  static void add_ref(void* p) { ++static_cast<counter*>(p)->refs; }
  static void release(void* p) {
    auto* c = static_cast<counter*>(p);
    --c->refs;
    // Thrown after the decrement, so refs still reads 0 once the exception has been swallowed.
    if (c->throw_on_release) throw std::runtime_error("release failed");
  }
};

TEST(RefcVoidp, CopiesCountAndDestructorReleases) {
  counter c;
  {
    vopa::refc_voidp a(&c, &counter::add_ref, &counter::release);
    EXPECT_EQ(c.refs, 1);
    vopa::refc_voidp b(a);
    EXPECT_EQ(c.refs, 2);
    vopa::refc_voidp moved(std::move(b));
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c.refs, 2);
    // a gives up one reference and takes another to the same counter, so the count stays at 2.
    a = moved;
    vopa::refc_voidp& alias = a;
    a = alias;
    EXPECT_EQ(c.refs, 2);
  }
  EXPECT_EQ(c.refs, 0);
  vopa::refc_voidp empty;
  vopa::refc_voidp copy(empty);
  EXPECT_TRUE(copy.empty());
}

TEST(RefcVoidp, MoveIntoAndAdoptHandTheReferenceOverWithoutCounting) {
  counter c, d;
  vopa::refc_voidp h(&c, &counter::add_ref, &counter::release);
  vopa::refc_voidp_raw raw;
  h.move_into(raw);
  EXPECT_TRUE(h.empty());
  EXPECT_EQ(raw.data(), &c);
  EXPECT_EQ(c.refs, 1);

  vopa::refc_voidp other(&d, &counter::add_ref, &counter::release);
  other.adopt(raw);
  EXPECT_TRUE(raw.empty());
  EXPECT_EQ(other.data(), &c);
  EXPECT_EQ(d.refs, 0) << "adopt releases what the handle held";
  EXPECT_EQ(c.refs, 1);

  other.move_into(raw);
  // raw holds the last reference again, so this reset takes the count from 1 to 0. h and other are
  // empty by now.
  raw.reset();
  EXPECT_EQ(c.refs, 0);
  EXPECT_TRUE(raw.empty());
}

TEST(RefcVoidp, DestructorSwallowsAFailingRelease) {
  counter c;
  c.throw_on_release = true;
  EXPECT_NO_THROW({ vopa::refc_voidp h(&c, &counter::add_ref, &counter::release); });
  EXPECT_EQ(c.refs, 0);
}

}  // namespace
