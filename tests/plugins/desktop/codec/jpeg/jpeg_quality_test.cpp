/*
 * Pins the quality and sampling chosen for each level, and the key that packs them into one
 * number.
 */
#include "jpeg/jpeg_quality.h"

#include <gtest/gtest.h>

namespace {

struct level_case {
  std::uint32_t level;
  bool viewer_16bit;
  int quality;
};

TEST(JpegQuality, LevelsPickQualityAndTheHalvingFor16BitViewers) {
  // Halving rounds up, so 15 gives 8, 5 gives 3 and 1 stays 1, never 0. Levels 9 and 10 act like 1
  // and 2.
  const level_case cases[] = {
      {1, false, 60}, {2, false, 15}, {3, false, 15}, {4, false, 5},  {5, false, 1},
      {6, false, 1},  {7, false, 1},  {1, true, 30},  {2, true, 8},   {4, true, 3},
      {5, true, 1},   {9, false, 60}, {10, true, 8},  {8, false, 60},
  };
  for (const level_case& c : cases) {
    const jorm::jpeg_quality q = jorm::jpeg_quality_for_level(c.level, c.viewer_16bit);
    EXPECT_EQ(q.quality, c.quality) << "level " << c.level << " 16-bit " << c.viewer_16bit;
    EXPECT_EQ(q.h_samp, 2);
    EXPECT_EQ(q.v_samp, 2);
  }
}

TEST(JpegQuality, KeyTellsSamplingAndQualityApart) {
  // 0x2023C is 2 << 16 | 2 << 8 | 60; halved quality 30 ends in 0x1E.
  EXPECT_EQ(jorm::jpeg_quality_for_level(1, false).key(), 0x2023C);
  EXPECT_EQ(jorm::jpeg_quality_for_level(1, true).key(), 0x2021E);
  EXPECT_NE(jorm::jpeg_quality_for_level(2, false).key(), jorm::jpeg_quality_for_level(4, false).key());
  EXPECT_EQ(jorm::jpeg_quality_for_level(2, false).key(), jorm::jpeg_quality_for_level(3, false).key());
}

}  // namespace
