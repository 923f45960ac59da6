#pragma once

#include <array>
#include <cstdint>

#include "image/rect.h"
#include "pixels/pixel_format.h"
#include "streams/stream_in.h"
#include "streams/zlib_stream.h"
#include "zrle/tile_decoder.h"

namespace jorm {

// The decoder's colour map: red, green and blue of 16 bits for 256 indexes.
using zrle_colour_map = std::array<std::array<std::uint16_t, 3>, 256>;

// The largest compressed block a ZRLE rectangle may carry.
inline constexpr std::uint32_t zrle_max_block = 16u << 20;

// The most bytes a w x h rectangle's tiles can inflate to with compact
// pixels of b bytes: b + 1 bytes a pixel, and per tile a subencoding byte
// and a palette of up to 127 pixels; in 64 bits.
std::uint64_t zrle_inflate_limit(const vopa_abi::Rect& rect, int b);

// Reads one ZRLE rectangle's payload from `in` (compact length and block,
// whose whole length must have arrived: jorm::incomplete before that) through
// the connection's inflater, creating it in the holder when empty, and draws
// its tiles into `target`. The caller has checked the rectangle against the
// framebuffer. `colours` is the colour map of colour-mapped 8-bit formats.
// Throws vopa::exception for a block over 16 MiB ("ZRLE: block too large"),
// a block inflating to more than the rectangle can need, a palette index
// out of range and a failed inflation. A block holding fewer tiles than the
// rectangle is drawn as far as it goes.
void read_zrle_rect(stream_in& in, zlib_holder& inflater, const vopa_abi::Rect& rect,
                    const pixel_format& format, const zrle_colour_map& colours, zrle_draw_target& target);

}  // namespace jorm
