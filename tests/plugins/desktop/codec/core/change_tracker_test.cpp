#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/change_tracker.h"
#include "region/region.h"
#include "support/held_clock.h"

namespace {

using jorm::Region;

Region region(std::initializer_list<vopa_abi::Rect> rects) {
  Region r;
  for (const vopa_abi::Rect& rect : rects) r.add_rect(rect);
  return r;
}

// "x,y,w,h" per rectangle, top to bottom and left to right; "-" when empty.
std::string text(const Region& r) {
  std::vector<vopa_abi::Rect> rects;
  if (!r.get_rects(rects, true, true, 0)) return "-";
  std::string out;
  for (const vopa_abi::Rect& rect : rects) {
    if (!out.empty()) out += " ";
    out += std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
           std::to_string(rect.width) + "," + std::to_string(rect.height);
  }
  return out;
}

const Region screen = region({{0, 0, 2000, 2000}});

// The tracker under test, on a clock the test sets.
class ChangeTracker : public testing::Test {
 protected:
  jorm::change_tracker::update update_at(long long t, const Region& clip = screen) {
    clock.set(t);
    jorm::change_tracker::update u;
    has_update = tracker.get_update(u, clip);
    return u;
  }

  qor_test::held_clock clock{0};
  jorm::change_tracker tracker;
  bool has_update = false;
};

TEST_F(ChangeTracker, ChainedCopiesSumTheirDeltas) {
  tracker.add_copied(region({{100, 100, 50, 50}}), {10, 0});
  // The second copy reads exactly what the first wrote.
  tracker.add_copied(region({{120, 100, 50, 50}}), {20, 0});
  const auto u = update_at(1000);
  EXPECT_TRUE(has_update);
  EXPECT_EQ(text(u.copied), "120,100,50,50");
  EXPECT_EQ(u.delta.x, 30);
  EXPECT_EQ(u.delta.y, 0);
  // What the first copy wrote and the second did not cover is changed.
  EXPECT_EQ(text(u.changed), "100,100,20,50");
}

TEST_F(ChangeTracker, ChainedCopyCarriesChangesAndKeepsOnlyItsChainedPart) {
  tracker.add_copied(region({{100, 100, 50, 50}}), {0, 10});
  // Changed after the first copy, inside what it wrote.
  tracker.add_changed(region({{110, 110, 5, 5}}));
  // Reads rows 90 to 139: the first 10 rows were not written by the copy.
  tracker.add_copied(region({{100, 290, 50, 50}}), {0, 200});
  const auto u = update_at(1000);
  EXPECT_EQ(u.delta.x, 0);
  EXPECT_EQ(u.delta.y, 210);
  EXPECT_EQ(text(u.copied), "100,300,50,10 100,310,10,5 115,310,35,5 100,315,50,25");
  EXPECT_EQ(text(u.changed), "100,100,50,50 100,290,50,10 110,310,5,5");
}

TEST_F(ChangeTracker, UnrelatedCopiesKeepTheLargerOne) {
  const struct {
    const char* name;
    vopa_abi::Rect second;
    vopa_abi::Point second_delta;
    std::string copied;
    int dx;
    std::string changed;
  } cases[] = {
      {"smaller second copy becomes changed", {500, 500, 10, 10}, {5, 5}, "0,0,100,100", 1,
       "500,500,10,10"},
      {"larger second copy replaces the first", {500, 500, 200, 100}, {5, 5}, "500,500,200,100", 5,
       "0,0,100,100"},
  };
  for (const auto& c : cases) {
    jorm::change_tracker t;
    t.add_copied(region({{0, 0, 100, 100}}), {1, 1});
    t.add_copied(region({c.second}), c.second_delta);
    jorm::change_tracker::update u;
    clock.set(1000);
    t.get_update(u, screen);
    EXPECT_EQ(text(u.copied), c.copied) << c.name;
    EXPECT_EQ(u.delta.x, c.dx) << c.name;
    EXPECT_EQ(text(u.changed), c.changed) << c.name;
  }
}

TEST_F(ChangeTracker, ReplacingCopyCarriesChangesInItsSource) {
  tracker.add_changed(region({{10, 10, 4, 4}}));
  tracker.add_copied(region({{100, 0, 50, 50}}), {100, 0});
  const auto u = update_at(1000);
  // The changed pixels at the source were copied too; their copy at the
  // destination is sent as changed, and taken out of the copy.
  EXPECT_EQ(text(u.copied), "100,0,50,10 100,10,10,4 114,10,36,4 100,14,50,36");
  EXPECT_EQ(text(u.changed), "10,10,4,4 110,10,4,4");
}

TEST_F(ChangeTracker, CopiesNotAcceptedAreChanges) {
  tracker.set_copies_accepted(false);
  tracker.add_copied(region({{100, 100, 50, 50}}), {10, 0});
  tracker.add_copied(Region(), {10, 0});
  const auto u = update_at(1000);
  EXPECT_EQ(text(u.copied), "-");
  EXPECT_EQ(text(u.changed), "100,100,50,50");

  jorm::change_tracker accepting;
  accepting.add_copied(Region(), {10, 0});
  jorm::change_tracker::update empty;
  EXPECT_FALSE(accepting.get_update(empty, screen));
}

TEST_F(ChangeTracker, UpdateIsClippedAndCopyLosesItsChangedPart) {
  tracker.add_copied(region({{0, 0, 100, 100}}), {0, 50});
  tracker.add_changed(region({{0, 0, 100, 10}}));
  const auto u = update_at(1000, region({{0, 0, 60, 60}}));
  EXPECT_EQ(text(u.changed), "0,0,60,10");
  EXPECT_EQ(text(u.copied), "0,10,60,50");
}

TEST_F(ChangeTracker, ManySmallChangesAreCoarsenedOntoTheGrid) {
  // Four pieces stay as they are.
  const Region four = region({{13, 13, 1, 1}, {30, 13, 1, 1}, {13, 30, 1, 1}, {30, 30, 1, 1}});
  tracker.add_changed(four);
  auto u = update_at(1000);
  EXPECT_EQ(text(u.changed), text(four));

  // A fifth makes them grow onto the 12-pixel grid, within their bounding
  // box.
  jorm::change_tracker five;
  Region scattered(four);
  scattered.add_rect({50, 50, 1, 1});
  five.add_changed(scattered);
  five.get_update(u, screen);
  EXPECT_EQ(text(u.changed), "13,13,35,23 13,36,38,12 36,48,15,3");
  Region covered(scattered);
  covered.subtract(u.changed);
  EXPECT_TRUE(covered.is_empty());

  // Pieces far apart stay five after both grids; each grows to the grid
  // cells around it, cut by the bounding box.
  jorm::change_tracker apart;
  apart.add_changed(region({{100, 100, 1, 1}, {400, 100, 1, 1}, {700, 100, 1, 1},
                            {100, 400, 1, 1}, {700, 700, 1, 1}}));
  apart.get_update(u, screen);
  EXPECT_EQ(text(u.changed),
            "100,100,44,44 368,100,80,44 656,100,45,44 100,368,44,80 656,656,45,45");
}

TEST_F(ChangeTracker, LossyAreasComeBackAsRefreshAfter1200MsUnchanged) {
  const Region lossy = region({{0, 0, 100, 100}});
  tracker.add_changed(lossy);
  auto u = update_at(1000);
  EXPECT_EQ(text(u.changed), "0,0,100,100");
  jorm::change_tracker::sent s;
  s.sent_lossy = lossy;
  EXPECT_EQ(text(tracker.commit(s)), "0,0,100,100");

  // Part of it changes again at 1500 and is sent lossy again.
  const Region again = region({{0, 0, 100, 10}});
  for (long long t = 1100; t < 2200; t += 100) {
    if (t == 1500) tracker.add_changed(again);
    u = update_at(t);
    EXPECT_EQ(text(u.refresh), "-") << t;
    if (t == 1500) {
      jorm::change_tracker::sent resent;
      resent.sent_lossy = again;
      tracker.commit(resent);
    }
  }
  u = update_at(2200);
  EXPECT_TRUE(has_update);
  EXPECT_EQ(text(u.refresh), "0,10,100,90");
  EXPECT_EQ(text(u.changed), "-");
  u = update_at(2600);
  EXPECT_EQ(text(u.refresh), "0,0,100,100");
  // Clipped like the rest.
  u = update_at(2700, region({{0, 0, 50, 50}}));
  EXPECT_EQ(text(u.refresh), "0,0,50,50");

  // Refreshing the first node's area completes it; the second's follows.
  jorm::change_tracker::sent refresh;
  refresh.sent = region({{0, 20, 100, 80}});
  refresh.refreshed = region({{0, 20, 100, 80}});
  tracker.commit(refresh);
  EXPECT_EQ(text(refresh.refresh_complete), "-");
  u = update_at(2800);
  EXPECT_EQ(text(u.refresh), "0,0,100,20");
  jorm::change_tracker::sent rest;
  rest.sent = region({{0, 0, 100, 20}});
  rest.refreshed = region({{0, 0, 100, 20}});
  tracker.commit(rest);
  EXPECT_EQ(text(rest.refresh_complete), "0,0,100,100");
  u = update_at(2900);
  EXPECT_FALSE(has_update);
}

// Updates that come at an uneven pace still age every window they pass.
TEST_F(ChangeTracker, RefreshComesAtAnyPaceOfUpdates) {
  const long long paces[] = {100, 250, 300, 450, 1300, 5000};
  for (long long pace : paces) {
    jorm::change_tracker t;
    const Region lossy = region({{0, 0, 10, 10}});
    t.add_changed(lossy);
    jorm::change_tracker::update u;
    clock.set(0);
    t.get_update(u, screen);
    jorm::change_tracker::sent s;
    s.sent_lossy = lossy;
    t.commit(s);
    clock.set(250);
    t.get_update(u, screen);
    long long at = 250;
    while (text(u.refresh) == "-" && at < 10000) {
      at += pace;
      clock.set(at);
      t.get_update(u, screen);
    }
    EXPECT_EQ(text(u.refresh), "0,0,10,10") << pace;
    EXPECT_GE(at, 1200) << pace;
    EXPECT_LE(at, 1200 + pace) << pace;
  }
}

TEST_F(ChangeTracker, LossyPixelsMoveWithACopy) {
  const Region lossy = region({{0, 0, 100, 100}});
  tracker.add_changed(lossy);
  update_at(1000);
  jorm::change_tracker::sent s;
  s.sent_lossy = lossy;
  tracker.commit(s);
  tracker.add_copied(region({{500, 0, 100, 100}}), {500, 0});
  auto u = update_at(5000);
  EXPECT_EQ(text(u.copied), "500,0,100,100");
  EXPECT_EQ(text(u.refresh), "500,0,100,100");
}

TEST_F(ChangeTracker, CommitTakesSentAreasOutAndClearForgetsAll) {
  tracker.add_changed(region({{0, 0, 100, 100}}));
  tracker.add_copied(region({{300, 0, 50, 50}}), {100, 0});
  update_at(1000);
  jorm::change_tracker::sent s;
  s.sent = region({{300, 0, 50, 50}});
  s.sent_exact = region({{0, 0, 100, 50}});
  s.sent_lossy = region({{0, 50, 100, 20}});
  EXPECT_EQ(text(tracker.commit(s)), "0,0,100,50 300,0,50,50 0,50,100,20");
  auto u = update_at(1100);
  EXPECT_EQ(text(u.changed), "0,70,100,30");
  EXPECT_EQ(text(u.copied), "-");

  tracker.add_changed(region({{7, 7, 7, 7}}));
  tracker.clear();
  u = update_at(9000);
  EXPECT_FALSE(has_update);
  EXPECT_EQ(text(u.refresh), "-");
}

}  // namespace
