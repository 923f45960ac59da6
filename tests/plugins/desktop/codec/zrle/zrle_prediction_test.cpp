#include "zrle/zrle_prediction.h"

#include <gtest/gtest.h>

namespace {

using jorm::zrle_verdict;

struct prediction_case {
  const char* name;
  jorm::zrle_tile_summary summary;
  bool complete;
  double scale;
  std::uint64_t limit;
  zrle_verdict expected;
};

// What the tiles foretell against a limit of compressed bytes: certain
// within it when even stored deflate blocks fit, never JPG for few colours,
// a sample never more than JPG or a closer look.
TEST(ZrlePrediction, VerdictsFollowTheTiles) {
  const prediction_case cases[] = {
      {"stored blocks fit", {1000, 900, 200, 4}, true, 1, 1100, zrle_verdict::zrle},
      {"stored blocks miss, the estimate is well within", {1000, 900, 200, 4}, true, 1, 1015, zrle_verdict::zrle},
      {"few colours, far past the limit", {100000, 0, 16, 30}, true, 1, 1000, zrle_verdict::trial},
      {"few colours in a sample", {100000, 0, 16, 30}, false, 8, 1000, zrle_verdict::look_closer},
      {"many colours, raw, far past", {100000, 100000, 200, 30}, true, 1, 20000, zrle_verdict::jpg},
      {"a sample far past", {10000, 10000, 200, 4}, false, 8, 20000, zrle_verdict::jpg},
      {"a sample well within", {10000, 10000, 200, 4}, false, 2, 100000, zrle_verdict::look_closer},
      {"many colours, palette bytes, well within", {100000, 0, 40, 30}, true, 1, 60000, zrle_verdict::zrle},
      {"close to the limit", {100000, 100000, 200, 30}, true, 1, 60000, zrle_verdict::trial},
  };
  for (const prediction_case& c : cases) {
    EXPECT_EQ(jorm::predict_zrle(c.summary, c.complete, c.scale, c.limit), c.expected) << c.name;
  }
}

// Before any JPEG: only few colours in few tile bytes per pixel tell ZRLE.
TEST(ZrlePrediction, AloneOnlyFewColoursInFewBytes) {
  EXPECT_EQ(jorm::predict_zrle_alone({1000, 0, 16, 4}, 64 * 64 * 4), zrle_verdict::zrle);
  EXPECT_EQ(jorm::predict_zrle_alone({1000, 0, 17, 4}, 64 * 64 * 4), zrle_verdict::look_closer);
  EXPECT_EQ(jorm::predict_zrle_alone({8192, 0, 16, 4}, 64 * 64 * 4), zrle_verdict::look_closer);
}

}  // namespace
