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

// Foretells whether ZRLE carries r within `limit` compressed bytes: a
// sample of a large rectangle's tiles may already tell that it does not;
// otherwise every tile is encoded into `bands` (ready to be compressed) and
// judged. Only `trial` leaves the answer to deflating.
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
