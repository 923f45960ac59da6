/*
 * Checks the table of quality profiles, the lookup by name and the pixel format derived from a
 * row. The tests walk the table by index, look rows up by name, and pass rows to
 * requested_pixel_format to see which depth and colour masks they lead to. A lookup that finds
 * nothing yields the row just past the counted ones, so the tests tell hits from misses by
 * comparing addresses or names. The tests share nothing but the constant table, so they can run in
 * any order.
 */
#include "profiles/quality_profile.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using jorm::quality_profile;
using jorm::quality_profiles;

constexpr std::uint32_t zrle = 16, jpg = 19;

// Leaves out name and label, so two rows that ask for the same thing under different names compare
// equal.
bool same_values(const quality_profile& a, const quality_profile& b) {
  return a.encoding == b.encoding && a.bpp == b.bpp && a.depth == b.depth &&
         a.true_colour == b.true_colour && a.red_max == b.red_max && a.green_max == b.green_max &&
         a.blue_max == b.blue_max && a.red_shift == b.red_shift && a.green_shift == b.green_shift &&
         a.blue_shift == b.blue_shift && a.jpeg_level == b.jpeg_level && a.lossy == b.lossy;
}

TEST(quality_profiles, rows_end_with_an_empty_row_of_depth_0_and_names_are_found_exactly) {
  // The table holds one row more than the count, so this index is valid and gives the end row.
  const quality_profile& end = quality_profiles[jorm::quality_profile_count];
  EXPECT_STREQ(end.name, "");
  EXPECT_EQ(end.depth, 0u);
  std::set<std::string> names;
  for (std::size_t i = 0; i < jorm::quality_profile_count; ++i) {
    const quality_profile& row = quality_profiles[i];
    // insert reports false in second when the name is already in the set, which exposes a
    // duplicate.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_NE(row.depth, 0u) << row.name;
    // Comparing addresses shows that the lookup returns a reference into the table, not a copy or
    // another row with equal values.
    EXPECT_EQ(&jorm::find_quality_profile(row.name), &row);
  }
  // A different case, a missing suffix or a trailing space is enough to miss; the lookup neither
  // trims nor folds case.
  for (const char* unknown : {"Best_Quality", "zrle_24", "ZRLE_24 ", "JORM_24", "none", ""})
    EXPECT_EQ(&jorm::find_quality_profile(unknown), &end) << unknown;
}

TEST(quality_profiles, the_labelled_rows_are_the_first_fifteen) {
  std::vector<std::pair<std::string, std::string>> offered;
  for (std::size_t i = 0; i < jorm::quality_profile_count; ++i)
    if (quality_profiles[i].label)
      offered.emplace_back(quality_profiles[i].name, quality_profiles[i].label);
  // Fatal on a wrong count, because front() and back() below are undefined on an empty list.
  ASSERT_EQ(offered.size(), 15u);
  EXPECT_EQ(offered.front(), (std::pair<std::string, std::string>{"best_quality", "Best Quality"}));
  EXPECT_EQ(offered.back().first, "JORM_16_lowest_lossy");
  // A null label keeps a row out of the list above while it can still be found by name.
  EXPECT_EQ(jorm::find_quality_profile("best_quality_ZRLE").label, nullptr);
  EXPECT_EQ(jorm::find_quality_profile("best_quality_JORM").label, nullptr);
}

TEST(quality_profiles, every_row_asks_for_a_format_a_peer_accepts_and_consistent_jpeg_bits) {
  for (std::size_t i = 0; i < jorm::quality_profile_count; ++i) {
    const quality_profile& row = quality_profiles[i];
    const jorm::pixel_format f = jorm::requested_pixel_format(row);
    EXPECT_NO_THROW(jorm::check_pixel_format(f)) << row.name;
    EXPECT_FALSE(f.big_endian) << row.name;
    if (f.true_colour) {
      // Channels apart from each other and within the depth.
      EXPECT_EQ(f.red_mask & f.green_mask, 0u) << row.name;
      EXPECT_EQ((f.red_mask | f.green_mask) & f.blue_mask, 0u) << row.name;
      // All masks together must stay below the first bit past the depth: at depth 16, 0xFFFF is
      // less than 0x10000.
      EXPECT_LT(f.red_mask | f.green_mask | f.blue_mask, 1u << f.depth) << row.name;
    } else {
      // Without true colour there are no channel masks to check, and only 8 bits with depth 8 is
      // allowed.
      EXPECT_EQ(f.bpp, 8) << row.name;
      EXPECT_EQ(f.depth, 8) << row.name;
    }
    // JPG exactly when a JPEG level is asked for; lossy only with one.
    EXPECT_EQ(row.encoding == jpg, row.jpeg_level != 0) << row.name;
    EXPECT_TRUE(row.encoding == jpg || row.encoding == zrle) << row.name;
    EXPECT_LE(row.jpeg_level, 2u) << row.name;
    // Reads as an implication: a lossy row must have a JPEG level, while a row with a level need
    // not be lossy.
    EXPECT_TRUE(!row.lossy || row.jpeg_level != 0) << row.name;
  }
  // Two pairs of names stand for the same settings; changing one row of a pair means changing the
  // other too.
  EXPECT_TRUE(same_values(jorm::find_quality_profile("best_quality"),
                          jorm::find_quality_profile("best_quality_JORM")));
  EXPECT_TRUE(
      same_values(jorm::find_quality_profile("high_speed"), jorm::find_quality_profile("ZRLE_8")));
}

TEST(quality_profiles, requested_formats_and_request_bits_of_each_family) {
  struct family_case {
    const char* name;
    std::uint32_t encoding;
    std::int32_t bpp, depth;
    bool true_colour;
    std::uint32_t red_mask, green_mask, blue_mask;
    std::uint32_t jpeg_level;
    bool lossy;
  };
  // A mask is a run of bits moved to its place: 0xF800 is 31 shifted left by 11, and 0x30 is 3
  // shifted left by 4. ZRLE_3 uses only the bits of 0x7 yet still reports depth 6, so a depth can
  // exceed the number of mask bits.
  const family_case cases[] = {
      {"high_speed", zrle, 8, 8, false, 0, 0, 0, 0, false},
      {"ZRLE_24", zrle, 32, 24, true, 0xFF0000, 0xFF00, 0xFF, 0, false},
      {"ZRLE_16", zrle, 16, 16, true, 0xF800, 0x07E0, 0x001F, 0, false},
      {"ZRLE_6", zrle, 8, 6, true, 0x30, 0x0C, 0x03, 0, false},
      {"ZRLE_3", zrle, 8, 6, true, 0x4, 0x2, 0x1, 0, false},
      {"best_quality_ZRLE", zrle, 16, 16, true, 0xF800, 0x07E0, 0x001F, 0, false},
      {"best_quality", jpg, 16, 16, true, 0xF800, 0x07E0, 0x001F, 1, false},
      {"JORM_24_low_lossy", jpg, 32, 24, true, 0xFF0000, 0xFF00, 0xFF, 1, true},
      {"JORM_24_lowest", jpg, 32, 24, true, 0xFF0000, 0xFF00, 0xFF, 2, false},
      {"JORM_16_lowest_lossy", jpg, 16, 16, true, 0xF800, 0x07E0, 0x001F, 2, true},
  };
  for (const family_case& c : cases) {
    const quality_profile& row = jorm::find_quality_profile(c.name);
    // A misspelt or removed name would silently give the end row, so the name is checked before
    // any value is compared.
    ASSERT_STREQ(row.name, c.name);
    const jorm::pixel_format f = jorm::requested_pixel_format(row);
    EXPECT_EQ(row.encoding, c.encoding) << c.name;
    EXPECT_EQ(f.bpp, c.bpp) << c.name;
    EXPECT_EQ(f.depth, c.depth) << c.name;
    EXPECT_EQ(f.true_colour, c.true_colour) << c.name;
    EXPECT_EQ(f.red_mask, c.red_mask) << c.name;
    EXPECT_EQ(f.green_mask, c.green_mask) << c.name;
    EXPECT_EQ(f.blue_mask, c.blue_mask) << c.name;
    EXPECT_EQ(row.jpeg_level, c.jpeg_level) << c.name;
    EXPECT_EQ(row.lossy, c.lossy) << c.name;
  }
}

}  // namespace
