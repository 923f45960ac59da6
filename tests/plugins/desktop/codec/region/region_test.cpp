/*
 * Checks jorm::Region against results worked out by hand: set operations, copying and moving,
 * equality, growth of the box array, rectangle tests and rectangle lists. Regions are built by
 * uniting rectangles given as position and size, then read back as boxes given by their edges. The
 * box list is banded: boxes in a band share top and bottom, and bands with the same spans that
 * touch are merged. Most checks turn that list into text, so a failure shows the boxes themselves.
 */
#include "region/region.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vopa_abi::Rect;

struct box_values {
  std::int64_t x1, y1, x2, y2;
  bool operator==(const box_values&) const = default;
};

// Copies the coordinates out in list order, so the result does not depend on the region's storage
// afterwards.
std::vector<box_values> boxes_of(const jorm::Region& region) {
  std::vector<box_values> out;
  const jorm::box_region& list = region.boxes();
  for (std::int64_t i = 0; i < list.count; ++i) {
    const jorm::box& b = list.boxes[i];
    out.push_back({b.x1, b.y1, b.x2, b.y2});
  }
  return out;
}

std::string text_of(const std::vector<box_values>& boxes) {
  std::string s;
  for (const box_values& b : boxes)
    s += "(" + std::to_string(b.x1) + "," + std::to_string(b.y1) + "," + std::to_string(b.x2) +
         "," + std::to_string(b.y2) + ")";
  return s;
}

// Order counts, as the lists come from get_rects with a requested direction. The size check comes
// first so that b is never indexed past its end.
bool same_rects(const std::vector<Rect>& a, const std::vector<Rect>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].left != b[i].left || a[i].top != b[i].top || a[i].width != b[i].width ||
        a[i].height != b[i].height)
      return false;
  return true;
}

// Rectangles are united one by one, so they may overlap or touch; the region may end up with more
// or fewer boxes than were passed in.
jorm::Region region_of(std::initializer_list<Rect> rects) {
  jorm::Region r;
  for (const Rect& rect : rects) r.add_rect(rect);
  return r;
}

enum class op { unite, subtract, intersect };

// Inputs and results use different forms: a and b hold left, top, width and height, while expected
// holds edges. The rectangle {1, 2, 3, 4} is therefore expected as the box {1, 2, 4, 6}.
struct set_case {
  const char* name;
  std::vector<Rect> a;
  op operation;
  std::vector<Rect> b;
  std::vector<box_values> expected;
};

// PrintToStringParamName builds the test names from this output, so each case name must be unique
// and consist of letters, digits and underscores.
std::ostream& operator<<(std::ostream& out, const set_case& c) { return out << c.name; }

class region_sets : public ::testing::TestWithParam<set_case> {};

TEST_P(region_sets, give_the_banded_coalesced_boxes) {
  const set_case& c = GetParam();
  jorm::Region a, b;
  for (const Rect& r : c.a) a.add_rect(r);
  for (const Rect& r : c.b) b.add_rect(r);
  // Keeps a copy of b, since an operation may change only the region it is called on.
  const jorm::Region b_before(b);
  switch (c.operation) {
    case op::unite: a.add(b); break;
    case op::subtract: a.subtract(b); break;
    case op::intersect: a.intersect(b); break;
  }
  EXPECT_EQ(text_of(boxes_of(a)), text_of(c.expected));
  EXPECT_TRUE(b.equals(b_before));
  // An empty result must also have its extents reset to zero, not left at the bounds of the former
  // contents.
  if (c.expected.empty()) {
    const jorm::box& e = a.boxes().extents;
    EXPECT_TRUE(e.x1 == 0 && e.y1 == 0 && e.x2 == 0 && e.y2 == 0);
    EXPECT_TRUE(a.is_empty());
  }
}

// In hole_in_the_middle, a 9 by 9 square loses the 3 by 3 square at (3,3). The cuts at y 3 and 6
// make three bands: a full one, one with the boxes x 0 to 3 and 6 to 9, and another full one. The
// outer bands have equal spans but do not touch, so they stay apart. In
// disjoint_subtract_is_a_copy the taller rectangle is split at y 5, where its shorter neighbour
// ends.
INSTANTIATE_TEST_SUITE_P(
    cases, region_sets,
    ::testing::Values(
        set_case{"side_by_side_join", {{0, 0, 10, 10}}, op::unite, {{10, 0, 10, 10}},
                 {{0, 0, 20, 10}}},
        set_case{"stacked_bands_coalesce", {{0, 0, 10, 10}}, op::unite, {{0, 10, 10, 10}},
                 {{0, 0, 10, 20}}},
        set_case{"corner_cut", {{0, 0, 10, 10}}, op::subtract, {{5, 5, 10, 10}},
                 {{0, 0, 10, 5}, {0, 5, 5, 10}}},
        set_case{"hole_in_the_middle", {{0, 0, 9, 9}}, op::subtract, {{3, 3, 3, 3}},
                 {{0, 0, 9, 3}, {0, 3, 3, 6}, {6, 3, 9, 6}, {0, 6, 9, 9}}},
        set_case{"disjoint_subtract_is_a_copy", {{0, 0, 10, 10}, {20, 0, 5, 5}}, op::subtract,
                 {{100, 100, 5, 5}}, {{0, 0, 10, 5}, {20, 0, 25, 5}, {0, 5, 10, 10}}},
        set_case{"disjoint_intersect_is_empty", {{0, 0, 10, 10}}, op::intersect,
                 {{10, 0, 10, 10}}, {}},
        set_case{"intersect_across_bands", {{0, 0, 10, 10}, {20, 0, 10, 10}}, op::intersect,
                 {{5, 5, 20, 10}}, {{5, 5, 10, 10}, {20, 5, 25, 10}}},
        set_case{"cross_shape", {{0, 10, 30, 10}}, op::unite, {{10, 0, 10, 30}},
                 {{10, 0, 20, 10}, {0, 10, 30, 20}, {10, 20, 20, 30}}},
        set_case{"filling_a_gap_merges_bands",
                 {{0, 0, 10, 10}, {0, 20, 10, 10}}, op::unite, {{0, 10, 10, 10}},
                 {{0, 0, 10, 30}}},
        set_case{"subtract_everything", {{0, 0, 10, 10}, {20, 20, 5, 5}}, op::subtract,
                 {{-5, -5, 40, 40}}, {}},
        set_case{"subtract_empty", {{1, 2, 3, 4}}, op::subtract, {}, {{1, 2, 4, 6}}},
        set_case{"unite_with_empty", {}, op::unite, {{1, 2, 3, 4}}, {{1, 2, 4, 6}}},
        set_case{"negative_coordinates", {{-20, -20, 10, 10}}, op::unite, {{-10, -20, 5, 10}},
                 {{-20, -20, -5, -10}}}),
    ::testing::PrintToStringParamName());

TEST(region, rectangles_without_pixels_add_nothing) {
  // Covers zero and negative sizes in either direction, both for the constructor and for adding to
  // a region that has contents.
  for (const Rect& r : {Rect{0, 0, -1, 5}, Rect{0, 0, 5, -1}, Rect{3, 3, 0, 5}, Rect{3, 3, 5, 0}}) {
    jorm::Region from_rect(r);
    EXPECT_TRUE(from_rect.is_empty());
    jorm::Region added = region_of({{0, 0, 2, 2}});
    added.add_rect(r);
    EXPECT_EQ(text_of(boxes_of(added)), "(0,0,2,2)");
  }
}

TEST(region, an_operand_that_is_the_region_itself_is_read_intact) {
  // The overlapping squares give several bands, so an operation that wrote its result over boxes
  // it had yet to read would change the shape.
  const jorm::Region shape = region_of({{0, 0, 10, 10}, {5, 5, 10, 10}, {30, 0, 4, 4}});
  jorm::Region r(shape);
  r.add(r);
  EXPECT_TRUE(r.equals(shape));
  r.intersect(r);
  EXPECT_TRUE(r.equals(shape));
  r.subtract(r);
  EXPECT_TRUE(r.is_empty());
}

TEST(region, copy_assign_swap_clear_and_translate) {
  jorm::Region a = region_of({{0, 0, 10, 10}, {20, 0, 10, 10}});
  jorm::Region b = region_of({{1, 1, 1, 1}});
  const jorm::Region a_copy(a), b_copy(b);
  a.swap(b);
  EXPECT_TRUE(a.equals(b_copy));
  EXPECT_TRUE(b.equals(a_copy));
  a = b;
  EXPECT_TRUE(a.equals(a_copy));

  a.translate(-5, 7);
  // Both boxes move by the same offset: (20,0,30,10) becomes (15,7,25,17).
  EXPECT_EQ(text_of(boxes_of(a)), "(-5,7,5,17)(15,7,25,17)");
  const Rect bounds = a.bounding_rect();
  EXPECT_EQ(bounds.left, -5);
  EXPECT_EQ(bounds.top, 7);
  // The bounds include the gap between the boxes: from -5 to 25 is 30.
  EXPECT_EQ(bounds.width, 30);
  EXPECT_EQ(bounds.height, 10);

  const std::int64_t capacity = a.boxes().capacity;
  a.clear();
  EXPECT_TRUE(a.is_empty());
  // clear keeps the array for reuse, and the comparison with a new region below shows that
  // capacity plays no part in equality.
  EXPECT_EQ(a.boxes().capacity, capacity);
  const Rect none = a.bounding_rect();
  EXPECT_TRUE(none.left == 0 && none.top == 0 && none.width == 0 && none.height == 0);
  EXPECT_TRUE(a.equals(jorm::Region()));
}

TEST(region, equality_needs_the_same_boxes) {
  EXPECT_TRUE(jorm::Region().equals(jorm::Region()));
  // Two halves side by side join into one box, so how a region was built does not matter.
  EXPECT_TRUE(region_of({{0, 0, 10, 10}}).equals(region_of({{0, 0, 5, 10}, {5, 0, 5, 10}})));
  EXPECT_FALSE(region_of({{0, 0, 10, 10}}).equals(region_of({{0, 0, 10, 9}})));
  EXPECT_FALSE(region_of({{0, 0, 10, 10}}).equals(jorm::Region()));
}

TEST(region, box_array_starts_at_four_and_shrinks_back) {
  jorm::Region r;
  EXPECT_EQ(r.boxes().capacity, 4);
  // Squares of 2 by 2 placed 4 apart on the diagonal never touch, so nothing merges and 100 boxes
  // remain.
  for (int i = 0; i < 100; ++i) r.add_rect({i * 4, i * 4, 2, 2});
  EXPECT_EQ(r.num_rects(), 100);
  EXPECT_GE(r.boxes().capacity, 100);
  // Far fewer boxes than room: the array shrinks to what is used.
  r.subtract(jorm::Region(Rect{0, 8, 400, 400}));
  // The cut covers y from 8 on. Squares 0 and 1 end at 2 and 6 and survive; square 2 starts at 8
  // and goes with all the later ones.
  EXPECT_EQ(r.num_rects(), 2);
  EXPECT_EQ(r.boxes().capacity, 2);
  r.subtract(jorm::Region(Rect{0, 0, 10, 10}));
  EXPECT_TRUE(r.is_empty());
  // An emptied region goes back to the starting capacity of four rather than shrinking to zero.
  EXPECT_EQ(r.boxes().capacity, 4);
}

struct overlap_case {
  const char* name;
  Rect rect;
  jorm::rect_in_result expected;
};

TEST(region, rectangle_tests_tell_inside_partly_and_outside) {
  // Two bands: [0,10)x[0,10) and [20,30)x[0,10); then [0,30)x[10,20).
  const jorm::Region r = region_of({{0, 0, 10, 10}, {20, 0, 10, 10}, {0, 10, 30, 10}});
  // Right and bottom edges are exclusive, so a rectangle that starts at x 30 or y 20 is outside.
  // over_the_gap spans x 5 to 25 and hits both upper boxes but also the hole between them, hence
  // part. inside_across_bands is in although no single box contains it. no_width is out even
  // though its corner lies within the region.
  const overlap_case cases[] = {
      {"inside_one_box", {1, 1, 5, 5}, jorm::rect_in},
      {"inside_across_bands", {2, 5, 5, 10}, jorm::rect_in},
      {"over_the_gap", {5, 5, 20, 2}, jorm::rect_part},
      {"in_the_gap", {12, 2, 5, 5}, jorm::rect_out},
      {"gap_and_band_below", {12, 2, 5, 10}, jorm::rect_part},
      {"touches_right_edge", {30, 0, 5, 20}, jorm::rect_out},
      {"touches_bottom_edge", {0, 20, 30, 5}, jorm::rect_out},
      {"touches_gap_edges", {10, 0, 10, 10}, jorm::rect_out},
      {"covers_all", {-1, -1, 40, 40}, jorm::rect_part},
      {"no_width", {5, 5, 0, 3}, jorm::rect_out},
  };
  for (const overlap_case& c : cases) {
    // left and top are widened to 64 bits before the addition, so the sum cannot overflow the
    // narrower type of Rect.
    const jorm::box b{c.rect.left, c.rect.top, std::int64_t{c.rect.left} + c.rect.width,
                      std::int64_t{c.rect.top} + c.rect.height};
    EXPECT_EQ(jorm::box_region_rect_in(r.boxes(), b), c.expected) << c.name;
    // overlaps_rect does not tell in from part: both count as an overlap.
    EXPECT_EQ(r.overlaps_rect(c.rect), c.expected != jorm::rect_out) << c.name;
  }
  EXPECT_FALSE(jorm::Region().overlaps_rect({0, 0, 5, 5}));
}

struct rects_case {
  const char* name;
  bool left_to_right;
  bool top_to_bottom;
  std::int64_t max_area;
  std::vector<Rect> expected;
};

TEST(region, rectangle_lists_follow_the_order_and_the_area_limit) {
  const jorm::Region block(Rect{0, 0, 100, 50});
  const jorm::Region two_bands = region_of({{0, 0, 2, 2}, {5, 0, 2, 2}, {0, 4, 1, 1}, {3, 4, 1, 1}});
  struct region_case {
    // Only a reference, so the regions named in the cases must outlive the array.
    const jorm::Region& region;
    rects_case c;
  };
  // The area limit divided by the box width gives the rows per piece: 1700 / 100 is 17, so 50 rows
  // split into 17, 17 and 16. A limit of 50 gives no whole row, and the box then stays in one
  // piece, as it does for zero or negative limits. The direction flags reorder bands and the boxes
  // within a band, but pieces of one box still run top down.
  const region_case cases[] = {
      {block, {"area_1000_gives_rows_of_10", true, true, 1000,
               {{0, 0, 100, 10}, {0, 10, 100, 10}, {0, 20, 100, 10}, {0, 30, 100, 10}, {0, 40, 100, 10}}}},
      {block, {"last_piece_is_cut", true, true, 1700,
               {{0, 0, 100, 17}, {0, 17, 100, 17}, {0, 34, 100, 16}}}},
      {block, {"area_below_width_keeps_the_box", true, true, 50, {{0, 0, 100, 50}}}},
      {block, {"area_0_keeps_the_box", true, true, 0, {{0, 0, 100, 50}}}},
      {block, {"negative_area_keeps_the_box", true, true, -1000, {{0, 0, 100, 50}}}},
      {block, {"bottom_up_keeps_pieces_top_down", true, false, 2500,
               {{0, 0, 100, 25}, {0, 25, 100, 25}}}},
      {two_bands, {"left_right_top_down", true, true, 0,
                   {{0, 0, 2, 2}, {5, 0, 2, 2}, {0, 4, 1, 1}, {3, 4, 1, 1}}}},
      {two_bands, {"right_left_top_down", false, true, 0,
                   {{5, 0, 2, 2}, {0, 0, 2, 2}, {3, 4, 1, 1}, {0, 4, 1, 1}}}},
      {two_bands, {"left_right_bottom_up", true, false, 0,
                   {{0, 4, 1, 1}, {3, 4, 1, 1}, {0, 0, 2, 2}, {5, 0, 2, 2}}}},
      {two_bands, {"right_left_bottom_up", false, false, 0,
                   {{3, 4, 1, 1}, {0, 4, 1, 1}, {5, 0, 2, 2}, {0, 0, 2, 2}}}},
  };
  for (const region_case& rc : cases) {
    // Starts with a stray rectangle to show that get_rects replaces the list instead of appending
    // to it.
    std::vector<Rect> rects{{9, 9, 9, 9}};
    EXPECT_TRUE(rc.region.get_rects(rects, rc.c.left_to_right, rc.c.top_to_bottom, rc.c.max_area))
        << rc.c.name;
    EXPECT_TRUE(same_rects(rects, rc.c.expected)) << rc.c.name;
  }

  std::vector<Rect> stale{{1, 1, 1, 1}};
  // An empty region returns false and still clears the list, so callers do not keep old
  // rectangles.
  EXPECT_FALSE(jorm::Region().get_rects(stale, true, true, 100));
  EXPECT_TRUE(stale.empty());
}

}  // namespace
