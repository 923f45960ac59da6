// Regions against pixman's: random operation sequences on a few regions, run
// side by side on jorm::Region and pixman_region32_t, must give the same box
// lists after every step. Both keep the y-x banded, coalesced form, which is
// unique for a set of pixels.
#include <gtest/gtest.h>
#include <pixman.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "region/region.h"

namespace {

using vopa_abi::Rect;

// With so few regions, both operands of a step are the same one in about a third of the steps, so
// self-operations are covered often.
constexpr int regions_per_sequence = 3;

// Ties init and fini to the object's lifetime. Copying is deleted because a member-wise copy would
// share pixman's box storage and free it twice; contents are copied with pixman_region32_copy
// instead.
class pixman_region {
 public:
  pixman_region() { pixman_region32_init(&m_region); }
  pixman_region(const pixman_region&) = delete;
  pixman_region& operator=(const pixman_region&) = delete;
  ~pixman_region() { pixman_region32_fini(&m_region); }
  pixman_region32_t* get() { return &m_region; }

 private:
  pixman_region32_t m_region;
};

// Writes the edges in list order. The overload for pixman uses the same format, so equal strings
// mean equal boxes in the same order.
std::string text_of(const jorm::Region& r) {
  std::string s;
  const jorm::box_region& list = r.boxes();
  for (std::int64_t i = 0; i < list.count; ++i) {
    const jorm::box& b = list.boxes[i];
    s += "(" + std::to_string(b.x1) + "," + std::to_string(b.y1) + "," + std::to_string(b.x2) +
         "," + std::to_string(b.y2) + ")";
  }
  return s;
}

std::string text_of(pixman_region32_t* r) {
  int n = 0;
  // The pointer leads into the region's own storage, so it is used up before the region can
  // change.
  const pixman_box32_t* boxes = pixman_region32_rectangles(r, &n);
  std::string s;
  for (int i = 0; i < n; ++i)
    s += "(" + std::to_string(boxes[i].x1) + "," + std::to_string(boxes[i].y1) + "," +
         std::to_string(boxes[i].x2) + "," + std::to_string(boxes[i].y2) + ")";
  return s;
}

::testing::AssertionResult same_region(const jorm::Region& ours, pixman_region32_t* theirs) {
  const std::string a = text_of(ours), b = text_of(theirs);
  if (a != b) return ::testing::AssertionFailure() << "ours " << a << "\npixman " << b;
  if (ours.num_rects() != pixman_region32_n_rects(theirs))
    return ::testing::AssertionFailure() << "count " << ours.num_rects();
  // Extents are stored apart from the box list and could go stale while the boxes are right. An
  // empty region is held to all zeros here, and pixman's extents are consulted only when there are
  // boxes.
  const jorm::box& e = ours.boxes().extents;
  if (ours.is_empty()) {
    if (e.x1 || e.y1 || e.x2 || e.y2) return ::testing::AssertionFailure() << "empty extents";
    return ::testing::AssertionSuccess();
  }
  const pixman_box32_t* pe = pixman_region32_extents(theirs);
  if (e.x1 != pe->x1 || e.y1 != pe->y1 || e.x2 != pe->x2 || e.y2 != pe->y2)
    return ::testing::AssertionFailure()
           << "extents (" << e.x1 << "," << e.y1 << "," << e.x2 << "," << e.y2 << ") pixman ("
           << pe->x1 << "," << pe->y1 << "," << pe->x2 << "," << pe->y2 << ")";
  return ::testing::AssertionSuccess();
}

// Mostly small rectangles on a small grid, so that edges meet, bands touch
// and coalesce; some large ones, and some without pixels.
Rect random_rect(std::mt19937& rng) {
  // Of 20 equally likely kinds, 16 give small rectangles, 2 give large ones and 2 give rectangles
  // without pixels.
  const int kind = std::uniform_int_distribution<int>(0, 19)(rng);
  auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Braces evaluate their initialisers left to right, so the four draws happen in a fixed order
  // and a seed replays the same rectangle.
  if (kind < 16) return Rect{in(0, 48), in(0, 48), in(1, 24), in(1, 24)};
  if (kind < 18) return Rect{in(-2000, 2000), in(-2000, 2000), in(1, 1500), in(1, 1500)};
  // The width is at most 0, so there are no pixels even when the height comes out positive.
  return Rect{in(0, 48), in(0, 48), in(-3, 0), in(-3, 24)};
}

// count is no operation: it gives the upper bound for the random draw, so new operations go before
// it.
enum class op { add_rect, add, subtract, intersect, translate, assign, swap, clear, count };

// Everything random comes from the one generator, so the seed in a failure message is enough to
// replay the sequence with the same standard library. Adding or moving a draw changes all that
// follows for every seed.
void run_sequence(unsigned seed) {
  std::mt19937 rng(seed);
  std::array<jorm::Region, regions_per_sequence> ours;
  std::array<pixman_region, regions_per_sequence> theirs;
  auto pick = [&] { return std::uniform_int_distribution<int>(0, regions_per_sequence - 1)(rng); };

  auto add_rect = [&](int i, const Rect& r) {
    // Our side gets the rectangle even when it has no pixels, which checks that such a call leaves
    // the region as it was.
    ours[i].add_rect(r);
    // pixman takes unsigned sizes: a rectangle without pixels is skipped here.
    if (r.width > 0 && r.height > 0)
      pixman_region32_union_rect(theirs[i].get(), theirs[i].get(), r.left, r.top, r.width,
                                 r.height);
  };
  // The loop bound is drawn once, in the initialiser, so a region starts with up to six rectangles
  // and may start empty.
  for (int i = 0; i < regions_per_sequence; ++i)
    for (int n = std::uniform_int_distribution<int>(0, 6)(rng); n > 0; --n)
      add_rect(i, random_rect(rng));

  for (int step = 0; step < 12; ++step) {
    const auto operation =
        static_cast<op>(std::uniform_int_distribution<int>(0, static_cast<int>(op::count) - 1)(rng));
    // i is the region that changes and j the other operand; they may be equal, and then subtract,
    // for example, must leave nothing.
    const int i = pick(), j = pick();
    switch (operation) {
      case op::add_rect: add_rect(i, random_rect(rng)); break;
      case op::add:
        ours[i].add(ours[j]);
        pixman_region32_union(theirs[i].get(), theirs[i].get(), theirs[j].get());
        break;
      case op::subtract:
        ours[i].subtract(ours[j]);
        pixman_region32_subtract(theirs[i].get(), theirs[i].get(), theirs[j].get());
        break;
      case op::intersect:
        ours[i].intersect(ours[j]);
        pixman_region32_intersect(theirs[i].get(), theirs[i].get(), theirs[j].get());
        break;
      case op::translate: {
        const int dx = std::uniform_int_distribution<int>(-20, 20)(rng);
        const int dy = std::uniform_int_distribution<int>(-20, 20)(rng);
        ours[i].translate(dx, dy);
        pixman_region32_translate(theirs[i].get(), dx, dy);
        break;
      }
      case op::assign:
        ours[i].assign(ours[j]);
        pixman_region32_copy(theirs[i].get(), theirs[j].get());
        break;
      case op::swap: {
        ours[i].swap(ours[j]);
        // The pixman side is swapped by three copies. The first must save region i before the
        // second overwrites it; with i equal to j the contents stay the same.
        pixman_region tmp;
        pixman_region32_copy(tmp.get(), theirs[i].get());
        pixman_region32_copy(theirs[i].get(), theirs[j].get());
        pixman_region32_copy(theirs[j].get(), tmp.get());
        break;
      }
      case op::clear:
        ours[i].clear();
        pixman_region32_clear(theirs[i].get());
        break;
      // Never drawn, since the distribution ends at count - 1; it completes the switch over the
      // enum.
      case op::count: break;
    }
    // Compares all regions, not only the changed one, so damage to the operand j or to a bystander
    // shows in the step that caused it.
    for (int k = 0; k < regions_per_sequence; ++k)
      ASSERT_TRUE(same_region(ours[k], theirs[k].get()))
          << "seed " << seed << " step " << step << " region " << k;

    // The loop above has shown both sides to match, so pixman's text for j can stand for ours. As
    // the box form is unique, equal pixels and equal text are the same thing.
    EXPECT_EQ(ours[i].equals(ours[j]), text_of(ours[i]) == text_of(theirs[j].get()))
        << "seed " << seed;

    const Rect probe = random_rect(rng);
    if (probe.width > 0 && probe.height > 0) {
      // Boxes hold edges with x2 and y2 exclusive, hence left plus width.
      pixman_box32_t b{probe.left, probe.top, probe.left + probe.width, probe.top + probe.height};
      const jorm::box ours_box{b.x1, b.y1, b.x2, b.y2};
      // Compares the results as integers, so jorm's values for out, in and part must keep the
      // numbering of pixman's enum.
      EXPECT_EQ(static_cast<int>(jorm::box_region_rect_in(ours[i].boxes(), ours_box)),
                static_cast<int>(pixman_region32_contains_rectangle(theirs[i].get(), &b)))
          << "seed " << seed << " step " << step;
    }
  }

  // The whole list, top to bottom and left to right, is the box list.
  std::vector<Rect> rects;
  ours[0].get_rects(rects, true, true, 0);
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(theirs[0].get(), &n);
  // Fatal, because the loop below indexes rects up to pixman's count.
  ASSERT_EQ(rects.size(), static_cast<std::size_t>(n)) << "seed " << seed;
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(rects[k].left, boxes[k].x1);
    EXPECT_EQ(rects[k].top, boxes[k].y1);
    EXPECT_EQ(rects[k].width, boxes[k].x2 - boxes[k].x1);
    EXPECT_EQ(rects[k].height, boxes[k].y2 - boxes[k].y1);
  }
}

TEST(region_against_pixman, ten_thousand_random_sequences_give_the_same_boxes) {
  // A fatal assertion only returns from run_sequence, so the loop has to look for failures itself;
  // it stops at the first failing seed.
  for (unsigned seed = 1; seed <= 10000; ++seed) {
    run_sequence(seed);
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
}

// Damage-like sets: many small rectangles united one by one, then cut by a
// moving window.
TEST(region_against_pixman, many_small_rectangles_of_a_screen) {
  // A fixed seed gives the same rectangles on each run.
  std::mt19937 rng(29);
  jorm::Region ours;
  pixman_region theirs;
  for (int n = 0; n < 2000; ++n) {
    const int x = std::uniform_int_distribution<int>(0, 1919)(rng);
    const int y = std::uniform_int_distribution<int>(0, 1079)(rng);
    const int w = std::uniform_int_distribution<int>(1, 64)(rng);
    const int h = std::uniform_int_distribution<int>(1, 32)(rng);
    ours.add_rect({x, y, w, h});
    pixman_region32_union_rect(theirs.get(), theirs.get(), x, y, w, h);
  }
  ASSERT_TRUE(same_region(ours, theirs.get()));
  for (int k = 0; k < 8; ++k) {
    // Windows overlap their predecessors: the first spans x 0 to 500 and the second 200 to 700.
    // The last ends at 1900 by 1000.
    const Rect window{k * 200, k * 100, 500, 300};
    // Works on a copy, so each window cuts the full set rather than what the previous one left.
    jorm::Region cut(ours);
    cut.subtract(jorm::Region(window));
    pixman_region cut_theirs, window_theirs;
    // The constructor has already initialised this region, but an empty one owns no heap memory,
    // so initialising it again loses nothing.
    pixman_region32_init_rect(window_theirs.get(), window.left, window.top, window.width,
                              window.height);
    // The result goes to a separate region because theirs is needed whole for the intersection and
    // the next window.
    pixman_region32_subtract(cut_theirs.get(), theirs.get(), window_theirs.get());
    ASSERT_TRUE(same_region(cut, cut_theirs.get())) << k;
    jorm::Region inside(ours);
    inside.intersect(jorm::Region(window));
    pixman_region inside_theirs;
    pixman_region32_intersect(inside_theirs.get(), theirs.get(), window_theirs.get());
    ASSERT_TRUE(same_region(inside, inside_theirs.get())) << k;
  }
}

}  // namespace
