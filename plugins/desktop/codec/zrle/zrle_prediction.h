#pragma once

#include <cstdint>

#include "zrle/zrle_bands.h"

namespace jorm {

// Whether ZRLE stays within a limit of compressed bytes, foretold from the
// tile analysis instead of deflating: the uncompressed tile bytes bound the
// compressed ones from above, and tiles of many colours deflate far less
// than palette tiles.
enum class zrle_verdict {
  zrle,         // within the limit
  jpg,          // past it
  trial,        // too close to tell: deflate and see
  look_closer,  // a sample cannot tell: analyse every tile
};

// Colours up to which a rectangle is never given up to JPG on an estimate:
// text and drawings stay lossless whenever the trial keeps them so.
inline constexpr int zrle_few_colours = 16;

// `summary` covers every tile when `complete`, else a sample whose bytes
// stand for `scale` times as many.
zrle_verdict predict_zrle(const zrle_tile_summary& summary, bool complete, double scale, std::uint64_t limit);

// Whether the tiles of all of a rectangle of `pixels` pixels tell without
// any JPEG that ZRLE wins: few colours in every tile and few tile bytes per
// pixel (text, drawings, flat areas), which JPEG never carries in half of
// ZRLE's bytes. `zrle` when they do, `look_closer` otherwise.
zrle_verdict predict_zrle_alone(const zrle_tile_summary& summary, std::uint64_t pixels);

}  // namespace jorm
