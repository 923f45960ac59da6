#include "zrle/zrle_reader.h"

#include "base/exception.h"
#include "streams/stream_in_zip.h"
#include "zrle/compact_pixel.h"
#include "zrle/tile_encoder.h"

namespace jorm {

namespace {

// The reader of a format's compact pixels; 8-bit formats through a table of
// their 256 colours.
cpixel_reader reader_for(const pixel_format& format, const compact_pixel& cpixel,
                         const zrle_colour_map& colours) {
  if (cpixel.bytes == 2) return cpixel_reader::rgb565(format.big_endian);
  if (cpixel.bytes != 1) return cpixel_reader(cpixel.bytes, format.big_endian);
  std::uint32_t table[256];
  for (unsigned v = 0; v < 256; ++v) {
    unsigned rgb[3];
    if (format.true_colour) {
      const std::uint32_t max[3] = {format.red_max, format.green_max, format.blue_max};
      const std::uint32_t shift[3] = {format.red_shift, format.green_shift, format.blue_shift};
      for (int c = 0; c < 3; ++c) {
        const std::uint64_t value = shift[c] < 8 ? (v >> shift[c]) & max[c] : 0;
        rgb[c] = max[c] == 0 ? 0 : static_cast<unsigned>((max[c] / 2 + value * 255) / max[c]) & 0xFF;
      }
    } else {
      // The low 8 bits of the map's 16-bit components.
      for (int c = 0; c < 3; ++c) rgb[c] = colours[v][c] & 0xFF;
    }
    table[v] = 0xFF000000u | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
  }
  return cpixel_reader(table);
}

}  // namespace

std::uint64_t zrle_inflate_limit(const vopa_abi::Rect& rect, int b) {
  if (rect.width <= 0 || rect.height <= 0) return 0;
  const std::uint64_t w = static_cast<std::uint64_t>(rect.width), h = static_cast<std::uint64_t>(rect.height);
  const std::uint64_t tiles = ((w + zrle_tile_size - 1) / zrle_tile_size) * ((h + zrle_tile_size - 1) / zrle_tile_size);
  const std::uint64_t bytes = static_cast<std::uint64_t>(b);
  return w * h * (bytes + 1) + tiles * (1 + 127 * bytes);
}

void read_zrle_rect(stream_in& in, zlib_holder& inflater, const vopa_abi::Rect& rect,
                    const pixel_format& format, const zrle_colour_map& colours, zrle_draw_target& target) {
  const compact_pixel cpixel = compact_pixel_of(format);
  // A format ZRLE cannot carry still has its block inflated, so the
  // inflater stays in step with the peer's deflater; nothing is drawn.
  stream_in_zip block(in, inflater, zrle_inflate_limit(rect, cpixel.bytes == 0 ? 4 : cpixel.bytes));
  if (block.pending() > zrle_max_block) throw vopa::exception("ZRLE: block too large");
  const std::size_t size = block.inflate_pending(0);
  if (cpixel.bytes == 0) return;
  draw_zrle_tiles(block.read_position(), size, rect, reader_for(format, cpixel, colours), target);
}

}  // namespace jorm
