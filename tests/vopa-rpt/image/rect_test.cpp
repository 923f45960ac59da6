/*
 * Holds the rectangle's intersect, clip and merge to tables of worked cases. The two operators sit
 * in the rectangle's own namespace so that argument-dependent lookup finds them from inside the
 * test macros, which compare with one and print failing values with the other. Each row's name is
 * streamed into its expectation to tell which case failed.
 */
#include "image/rect.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vopa_abi {
bool operator==(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "{" << r.left << ", " << r.top << ", " << r.width << ", " << r.height << "}";
}
}  // namespace vopa_abi

namespace {

using vopa_abi::Rect;

constexpr Rect base{10, 20, 30, 40};  // right edge 40, bottom edge 60
// A negative size marks an empty rectangle. A size of 0 does not: it is a line or point that still
// has a position.
constexpr Rect nothing{0, 0, -1, -1};

// intersect and clip on the same pairs: clip succeeds exactly when the two
// intersect, and is symmetric.
TEST(RectTest, IntersectAndClip) {
  // For "overlaps right bottom" the left edge is max(10, 30) = 30 and the right edge min(40, 130)
  // = 40, so the width is 10. In the last row 2147483600 + 100 exceeds 2147483647, so an edge
  // summed in 32 signed bits would overflow.
  const struct {
    const char* name;
    Rect other;
    bool touches;
    Rect clipped;
  } cases[] = {
      {"inside", {15, 25, 5, 5}, true, {15, 25, 5, 5}},
      {"covers", {0, 0, 100, 100}, true, base},
      {"same", base, true, base},
      {"overlaps right bottom", {30, 50, 100, 100}, true, {30, 50, 10, 10}},
      {"overlaps left top", {0, 0, 15, 25}, true, {10, 20, 5, 5}},
      {"touches right edge", {40, 20, 5, 5}, true, {40, 20, 0, 5}},
      {"touches bottom edge", {10, 60, 5, 5}, true, {10, 60, 5, 0}},
      {"touches left edge", {0, 30, 10, 5}, true, {10, 30, 0, 5}},
      {"touches a corner", {40, 60, 5, 5}, true, {40, 60, 0, 0}},
      {"gap right", {41, 20, 5, 5}, false, nothing},
      {"gap below", {10, 61, 5, 5}, false, nothing},
      {"gap left", {0, 20, 9, 5}, false, nothing},
      {"gap above", {10, 0, 5, 19}, false, nothing},
      {"far away at the limits", {2147483600, 2147483600, 100, 100}, false, nothing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base.intersect(c.other), c.touches) << c.name;
    EXPECT_EQ(c.other.intersect(base), c.touches) << c.name;
    Rect r = base;
    EXPECT_EQ(r.clip(c.other), c.touches) << c.name;
    EXPECT_EQ(r, c.clipped) << c.name;
    Rect s = c.other;
    s.clip(base);
    EXPECT_EQ(s, c.clipped) << c.name << " (clipped the other way)";
  }
}

TEST(RectTest, Merge) {
  // For "disjoint" the edges are left min(10, 100) = 10, top 0, right max(40, 110) = 110 and
  // bottom 60, giving {10, 0, 100, 60}. An empty target takes the argument as it is, even an empty
  // one.
  const struct {
    const char* name;
    Rect into;
    Rect merged;
    Rect expected;
  } cases[] = {
      {"disjoint", base, {100, 0, 10, 10}, {10, 0, 100, 60}},
      {"inside", base, {15, 25, 5, 5}, base},
      {"overlapping", base, {0, 50, 20, 20}, {0, 20, 40, 50}},
      {"empty into valid", base, nothing, base},
      {"empty width into valid", base, {0, 0, -5, 100}, base},
      {"valid into empty", nothing, base, base},
      {"valid into empty height", {500, 500, 3, -2}, base, base},
      {"line without area counts", base, {100, 20, 0, 0}, {10, 20, 90, 40}},
      {"empty into empty", nothing, {5, 5, -1, 3}, {5, 5, -1, 3}},
  };
  for (const auto& c : cases) {
    Rect r = c.into;
    r.merge(c.merged);
    EXPECT_EQ(r, c.expected) << c.name;
  }
}

}  // namespace
