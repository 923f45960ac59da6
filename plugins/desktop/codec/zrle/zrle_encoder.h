#pragma once

#include <cstdint>

#include "image/rect.h"
#include "netbuf/netbuf.h"
#include "pixels/pixel_format.h"
#include "pixels/pixel_translator.h"
#include "region/region.h"
#include "streams/stream_out_nb.h"
#include "streams/zlib_stream.h"
#include "zrle/zrle_bands.h"

namespace jorm {

// The encoding number of ZRLE rectangles.
inline constexpr std::int32_t encoding_zrle = 16;

// The most compressed bytes one rectangle may produce.
inline constexpr std::uint64_t zrle_max_output = 4194304;

// What ZRLE uses of the sharing side's encoder: the stream the update is
// written into, the connection's deflater (empty until the first ZRLE
// rectangle, then kept so the dictionary carries over), the client's pixel
// format and the connection's tile buffers (none: each rectangle gets its
// own).
struct zrle_encoder {
  stream_out_nb& out;
  zlib_holder& deflater;
  const pixel_format& client_format;
  zrle_bands* bands = nullptr;
};

// What ZRLE uses of one update's rectangle context: the frame's pixels, the
// translator from the frame's format into the client's, the byte budget
// (0 = none) counted from `update_start` (the output's bytes-written count
// when the update began), and the region the rectangles sent without loss
// join.
struct zrle_context {
  const pixel_translator& translator;
  const void* pixel_base;
  std::int64_t stride;  // bytes from one frame row to the next
  std::uint64_t byte_budget = 0;
  std::uint64_t update_start = 0;
  Region& sent_exact;
};

// The compressed data of one rectangle (empty when nothing was produced) and
// the part encoded: the rectangle's x, y and width and a height that may end
// at a band of 64 rows above its bottom.
struct zrle_result {
  vopa::netbuf data;
  vopa_abi::Rect encoded{0, 0, 0, 0};
};

// Encodes the rectangle in bands of 64 rows through the connection's
// deflater (creating it when there is none), stopping early when the output
// would pass the limit (4 MiB, or what the byte budget leaves); the first
// band is always encoded. A rectangle without area, or a client format that
// ZRLE cannot carry, produces nothing. Throws vopa::exception
// "ZRLE: not enough space for first line?" when one band could exceed 4 MiB.
zrle_result encode_zrle(zrle_encoder& encoder, zrle_context& context, const vopa_abi::Rect& rect);

// The two halves of encode_zrle. The first translates and encodes the tiles
// of the bands the output limit allows into `bands` (nothing for a
// rectangle without area or a format ZRLE cannot carry; the same exception
// for too wide a rectangle); the second compresses them through the
// connection's deflater, stopping early as encode_zrle does.
void encode_zrle_tiles(zrle_encoder& encoder, zrle_context& context, const vopa_abi::Rect& rect,
                       zrle_bands& bands);
zrle_result compress_zrle_bands(zrle_encoder& encoder, zrle_context& context, const vopa_abi::Rect& rect,
                                const zrle_bands& bands);

// Where the tiles of `bands` come from for a context.
zrle_bands::source zrle_source_of(const zrle_encoder& encoder, const zrle_context& context);

// The result written as write_zrle_or_raw writes it: true when it is the
// whole rectangle.
bool write_zrle_result(zrle_encoder& encoder, zrle_context& context, const vopa_abi::Rect& rect,
                       const zrle_result& result);

// encode_zrle, then the encoded rectangle with encoding 16, the compact
// length and the data, the rectangle joining `sent_exact`; true when it is
// the whole rectangle. Without data an empty Raw rectangle (0, 0, 0, 0 with
// encoding 0) is written instead and the result is false.
bool write_zrle_or_raw(zrle_encoder& encoder, zrle_context& context, const vopa_abi::Rect& rect);

// The ZRLE trial of a rectangle already compressed as JPG: `limit` is twice
// the JPG rectangle's bytes. ZRLE is taken when the limit is 0, or when it
// encoded the whole rectangle in at most `limit` compressed bytes: then
// limit becomes 1 and the rectangle is written as write_zrle_or_raw does
// (the result tells whether it is whole). Otherwise limit becomes 0, the
// deflater is put back exactly as before the trial, nothing is written and
// the result is false. A trial on a connection that has no deflater yet
// creates it first.
bool try_zrle(zrle_encoder& encoder, zrle_context& context, const vopa_abi::Rect& rect,
              std::uint32_t& limit);
// The same trial on tiles encode_zrle_tiles has already encoded.
bool try_zrle_bands(zrle_encoder& encoder, zrle_context& context, const vopa_abi::Rect& rect,
                    const zrle_bands& bands, std::uint32_t& limit);

}  // namespace jorm
