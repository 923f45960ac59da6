#pragma once

#include <cstdint>

namespace jorm {

// What a JPEG level of the update request asks of the compressor: libjpeg's
// quality and the sampling of the luminance component (chroma is always
// 1 x 1).
struct jpeg_quality {
  int quality = 60;
  int h_samp = 2;
  int v_samp = 2;

  // The header-cache key: the first header piece depends on nothing else.
  std::int32_t key() const { return v_samp << 16 | h_samp << 8 | quality; }
};

// The settings of a JPEG level above 0, taken modulo 8 (a remainder of 0
// selects the level-1 row). A viewer with 16 bits per pixel cannot show the
// finer detail, so its quality q becomes q - q / 2.
jpeg_quality jpeg_quality_for_level(std::uint32_t level, bool viewer_16bit);

}  // namespace jorm
