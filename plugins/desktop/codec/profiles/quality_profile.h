#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "pixels/pixel_format.h"

namespace jorm {

// One way a viewer can ask for the remote screen: the encoding, the pixel
// format (never big-endian) and the JPEG bits of its update requests.
struct quality_profile {
  const char* name;
  const char* label;       // shown to the user; nullptr: not offered
  std::uint32_t encoding;  // 16 ZRLE, 19 JPG
  std::uint32_t bpp;
  std::uint32_t depth;  // 0 only in the end row
  bool true_colour;     // false: colour-mapped
  std::uint32_t blue_max, green_max, red_max;
  std::uint32_t blue_shift, green_shift, red_shift;
  std::uint32_t jpeg_level;  // 0 none, 1 the 60 % quality, 2 the 15 % quality
  bool lossy;                // taken only when jpeg_level is not 0
};

// The profiles, followed by an end row with an empty name and depth 0.
inline constexpr std::size_t quality_profile_count = 17;
extern const std::array<quality_profile, quality_profile_count + 1> quality_profiles;

// The first row named exactly name (letter case matters), or the end row.
const quality_profile& find_quality_profile(std::string_view name);

// The pixel format a row asks for, its halves and masks filled in.
pixel_format requested_pixel_format(const quality_profile& profile);

}  // namespace jorm
