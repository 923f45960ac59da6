#pragma once

#include <cstdint>

#include "image/rect.h"
#include "jpeg/jpeg_encoder.h"
#include "pixels/pixel_format.h"
#include "zrle/zrle_encoder.h"
#include "zrle/zrle_prediction.h"

namespace jorm {

// How a rectangle meant for JPG went out.
struct jpg_or_zrle {
  bool as_jpg = false;  // false: as ZRLE, which joined the context's sent_exact
  bool whole = false;   // the whole rectangle was sent
};

// What the tiles of a rectangle told before any JPEG: a sample's summary
// (complete false) or every tile's, encoded into the bands.
struct tile_look {
  bool complete = false;
  int step = 1;  // the sample's: every step-th tile
  zrle_tile_summary sampled;
};

// The first look, before JPEG: a large rectangle's tiles are sampled; when
// the sample shows few colours, or the rectangle is small, every tile is
// encoded into `bands`. `zrle` when the tiles alone tell that ZRLE wins
// (predict_zrle_alone), `look_closer` otherwise.
zrle_verdict foretell_from_tiles(zrle_encoder& zrle, zrle_context& context, const vopa_abi::Rect& r,
                                 zrle_bands& bands, tile_look& look);

// The second look, with the JPG rectangle's bytes known: whether ZRLE
// carries r within `limit` compressed bytes, encoding every tile into
// `bands` first unless the sample already tells JPG. Only `trial` leaves
// the answer to deflating.
zrle_verdict foretell_against_jpg(zrle_encoder& zrle, zrle_context& context, const vopa_abi::Rect& r,
                                  zrle_bands& bands, tile_look& look, std::uint64_t limit);

// Both looks: what write_jpg_or_zrle decides for a rectangle whose JPG
// rectangle would carry limit / 2 JPEG bytes.
zrle_verdict predict_jpg_or_zrle(zrle_encoder& zrle, zrle_context& context, const vopa_abi::Rect& r,
                                 std::uint64_t limit, zrle_bands& bands);

// Compresses r of the frame (the context's pixels, in frame_format) as a
// JPG rectangle at the JPEG level, then lets ZRLE stand in when it carries
// the whole rectangle in at most twice the JPG rectangle's JPEG bytes;
// otherwise the deflater is as before and the JPG rectangle is written to
// the encoder's stream. A 16-bit viewer gets the lower quality. Whether
// ZRLE would do is foretold from the tiles (predict_jpg_or_zrle), and ZRLE
// is tried on a copy of the deflater only when that is too close to call.
jpg_or_zrle write_jpg_or_zrle(jpeg_encoder& jpeg, zrle_encoder& zrle, zrle_context& context,
                              const vopa_abi::Rect& r, std::uint32_t level,
                              const pixel_format& frame_format);

}  // namespace jorm
