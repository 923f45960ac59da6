/*
 * Holds the constant table of quality profiles and turns a row of it into a pixel format. A
 * profile name goes to find_quality_profile, which hands back a reference into the table, and
 * requested_pixel_format builds a new pixel_format from that row. A name without a match is not an
 * error here: it gives the end row, which a caller recognises by its depth of 0.
 */
#include "profiles/quality_profile.h"

namespace jorm {

// clang-format off
const std::array<quality_profile, quality_profile_count + 1> quality_profiles = {{
  //  name                    label                                          enc bpp dep tc  b/g/r max        b/g/r shift  jpeg lossy
  {"best_quality",           "Best Quality",                                 19, 16, 16, true,  31,  63,  31,  0, 5, 11,  1, false},
  {"high_speed",             "High Speed",                                   16,  8,  8, false,  0,   0,   0,  0, 0,  0,  0, false},
  {"ZRLE_24",                "Full Color (32-bit Color, ZRLE)",              16, 32, 24, true, 255, 255, 255,  0, 8, 16,  0, false},
  {"ZRLE_16",                "High Color (64k Colors, ZRLE)",                16, 16, 16, true,  31,  63,  31,  0, 5, 11,  0, false},
  {"ZRLE_8",                 "Medium Color (256 Colors, ZRLE)",              16,  8,  8, false,  0,   0,   0,  0, 0,  0,  0, false},
  {"ZRLE_6",                 "Low Color (64 Colors, ZRLE)",                  16,  8,  6, true,   3,   3,   3,  0, 2,  4,  0, false},
  // Depth 6 although the channels are one bit each.
  {"ZRLE_3",                 "Very Low Color (8 Colors, ZRLE)",              16,  8,  6, true,   1,   1,   1,  0, 1,  2,  0, false},
  {"JORM_24_low",            "Full Color (32-bit Color, JORM Triple 60%)",   19, 32, 24, true, 255, 255, 255,  0, 8, 16,  1, false},
  {"JORM_24_lowest",         "Full Color (32-bit Color, JORM Triple 15%)",   19, 32, 24, true, 255, 255, 255,  0, 8, 16,  2, false},
  {"JORM_24_low_lossy",      "Full Color (32-bit Color, JORM Dual 60%)",     19, 32, 24, true, 255, 255, 255,  0, 8, 16,  1, true},
  {"JORM_24_lowest_lossy",   "Full Color (32-bit Color, JORM Dual 15%)",     19, 32, 24, true, 255, 255, 255,  0, 8, 16,  2, true},
  {"JORM_16_low",            "High Color (64k Colors, JORM Triple 60%)",     19, 16, 16, true,  31,  63,  31,  0, 5, 11,  1, false},
  {"JORM_16_lowest",         "High Color (64k Colors, JORM Triple 15%)",     19, 16, 16, true,  31,  63,  31,  0, 5, 11,  2, false},
  {"JORM_16_low_lossy",      "High Color (64k Colors, JORM Dual 60%)",       19, 16, 16, true,  31,  63,  31,  0, 5, 11,  1, true},
  {"JORM_16_lowest_lossy",   "High Color (64k Colors, JORM Dual 15%)",       19, 16, 16, true,  31,  63,  31,  0, 5, 11,  2, true},
  {"best_quality_ZRLE",      nullptr,                                        16, 16, 16, true,  31,  63,  31,  0, 5, 11,  0, false},
  {"best_quality_JORM",      nullptr,                                        19, 16, 16, true,  31,  63,  31,  0, 5, 11,  1, false},
  {"",                       nullptr,                                         0,  0,  0, false,  0,   0,   0,  0, 0,  0,  0, false},
}};
// clang-format on

const quality_profile& find_quality_profile(std::string_view name) {
  // The bound stops before the end row, so an empty name matches nothing here and reaches that row
  // through the return below. Whole names are compared: "ZRLE_1" does not find "ZRLE_16". Unlike a
  // label, a name must not be nullptr, since it is compared as a string.
  for (std::size_t i = 0; i < quality_profile_count; ++i)
    if (name == quality_profiles[i].name) return quality_profiles[i];
  return quality_profiles[quality_profile_count];
}

// Accepts the end row too and gives it bpp and depth 0, so a caller that needs a usable format
// tests the row's depth first.
pixel_format requested_pixel_format(const quality_profile& profile) {
  pixel_format format;
  format.bpp = static_cast<std::int32_t>(profile.bpp);
  format.depth = static_cast<std::int32_t>(profile.depth);
  // The table has no column for byte order; it is fixed here for every row.
  format.big_endian = false;
  format.true_colour = profile.true_colour;
  // Rows list blue before red, so the fields are matched by name. With maxima 31, 63, 31 and
  // shifts 0, 5, 11, blue fills 0x001F, green 0x07E0 and red 0xF800.
  format.red_max = profile.red_max;
  format.green_max = profile.green_max;
  format.blue_max = profile.blue_max;
  format.red_shift = profile.red_shift;
  format.green_shift = profile.green_shift;
  format.blue_shift = profile.blue_shift;
  // Comes last because the halves and masks depend on the maxima and shifts set above.
  format.compute_derived();
  return format;
}

}  // namespace jorm
