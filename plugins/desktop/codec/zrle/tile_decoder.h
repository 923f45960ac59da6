#pragma once

#include <cstddef>
#include <cstdint>

#include "image/rect.h"

namespace jorm {

// Where a decoded ZRLE rectangle is drawn: the decoder's current frame, or a
// test's picture. Pixels are 0xAARRGGBB in native byte order, alpha 0xFF.
class zrle_draw_target {
 public:
  virtual ~zrle_draw_target() = default;
  virtual void fill_rect(const vopa_abi::Rect& rect, std::uint32_t colour) = 0;
  // `stride` is the distance of two rows in bytes.
  virtual void put_pixels(const vopa_abi::Rect& rect, const std::uint32_t* pixels, int stride) = 0;
};

// Turns the compact pixels of one client pixel format into 0xAARRGGBB.
class cpixel_reader {
 public:
  // 3 or 4 bytes per compact pixel of a 32-bit format.
  cpixel_reader(int bytes, bool big_endian);
  // 1 byte per pixel, through a table of the 256 colours.
  explicit cpixel_reader(const std::uint32_t (&colours)[256]);
  // 16-bit formats: red 5, green 6, blue 5 bits.
  static cpixel_reader rgb565(bool big_endian);

  int bytes() const { return m_bytes; }
  std::uint32_t read(const std::uint8_t* p) const;

 private:
  cpixel_reader() = default;
  int m_bytes = 4;
  bool m_big_endian = false;
  std::uint32_t m_table[256] = {};
};

// Draws the tiles of a w x h rectangle at (x, y) from inflated bytes. The
// bytes ending before the last tile stops the drawing quietly (the peer's
// block held fewer tiles); a palette index at or past the palette's size
// throws "ZRLE: palette index out of range". A run longer than the pixels
// left in its tile fills the tile and its excess is dropped.
void draw_zrle_tiles(const std::uint8_t* data, std::size_t size, const vopa_abi::Rect& rect,
                     const cpixel_reader& pixels, zrle_draw_target& target);

}  // namespace jorm
