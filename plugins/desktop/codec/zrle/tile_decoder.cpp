/*
 * Decodes inflated ZRLE bytes into 0xAARRGGBB pixels and hands them to a draw target tile by tile.
 * draw_zrle_tiles walks the rectangle in row order, reads a tile's subencoding byte and lets a
 * tile_reader fill a shared 64 x 64 buffer, while cpixel_reader turns the wire bytes into colours.
 * One byte_reader runs through the whole rectangle, so a tile must consume exactly its own bytes
 * or the next one starts at the wrong place. Running out of bytes travels up as false, a bad
 * palette index as an exception.
 */
#include "zrle/tile_decoder.h"

#include <algorithm>

#include "base/byte_reader.h"
#include "base/exception.h"
#include "zrle/tile_encoder.h"

namespace jorm {

namespace {

std::uint32_t argb(unsigned r, unsigned g, unsigned b) {
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Reads one tile; false when the bytes end inside it.
class tile_reader {
 public:
  tile_reader(vopa::byte_reader& in, const cpixel_reader& pixels) : m_in(in), m_pixels(pixels) {}

  bool read_pixel(std::uint32_t& value) {
    std::string_view bytes;
    if (!m_in.read_bytes(static_cast<std::size_t>(m_pixels.bytes()), bytes)) return false;
    value = m_pixels.read(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    return true;
  }

  bool read_palette(int size) {
    for (int i = 0; i < size; ++i)
      if (!read_pixel(m_palette[i])) return false;
    m_palette_size = size;
    return true;
  }

  std::uint32_t colour(unsigned index) const {
    if (index >= static_cast<unsigned>(m_palette_size))
      throw vopa::exception("ZRLE: palette index out of range");
    return m_palette[index];
  }

  // A run length: 1 plus the bytes that follow, each 255 announcing one more.
  // The sum stops growing at `room`, the pixels the tile has left, so a
  // hostile length neither overflows nor writes past the tile.
  bool read_run(std::size_t room, std::size_t& length) {
    // With room to spare, the bytes 255 and 10 give 1 + 255 + 10 = 266. Bytes past the room are
    // still read, which keeps the reader at the start of the next item.
    length = 1;
    std::uint8_t b;
    do {
      if (!m_in.read_u8(b)) return false;
      if (length < room) length += b;
    } while (b == 255);
    length = std::min(length, room);
    return true;
  }

  bool raw(std::uint32_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      if (!read_pixel(out[i])) return false;
    return true;
  }

  bool packed(std::uint32_t* out, int w, int h, int bits) {
    // Rows are padded to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    const std::size_t row_bytes = (static_cast<std::size_t>(w) * static_cast<std::size_t>(bits) + 7) / 8;
    const unsigned mask = (1u << bits) - 1;
    for (int y = 0; y < h; ++y) {
      std::string_view row;
      if (!m_in.read_bytes(row_bytes, row)) return false;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(row.data());
      for (int x = 0; x < w; ++x) {
        const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bits);
        // The leftmost pixel sits in the top bits: with 2 bits, x = 5 starts at bit 10, so byte 1
        // is shifted right by 8 - 2 - 2 = 4.
        const unsigned shift = 8 - static_cast<unsigned>(bits) - static_cast<unsigned>(bit % 8);
        *out++ = colour((bytes[bit / 8] >> shift) & mask);
      }
    }
    return true;
  }

  bool plain_rle(std::uint32_t* out, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
      std::uint32_t value;
      std::size_t length;
      // The room passed is at least 1 here, so a run covers at least one pixel and the loop ends
      // exactly at count.
      if (!read_pixel(value) || !read_run(count - done, length)) return false;
      std::fill_n(out + done, length, value);
      done += length;
    }
    return true;
  }

  bool palette_rle(std::uint32_t* out, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
      std::uint8_t index;
      if (!m_in.read_u8(index)) return false;
      std::size_t length = 1;
      if ((index & 0x80) != 0 && !read_run(count - done, length)) return false;
      // The low seven bits are the index; colour() checks it against the palette before any pixel
      // of the run is filled.
      std::fill_n(out + done, length, colour(index & 0x7Fu));
      done += length;
    }
    return true;
  }

 private:
  vopa::byte_reader& m_in;
  const cpixel_reader& m_pixels;
  std::uint32_t m_palette[128];
  int m_palette_size = 0;
};

// Called with 2 to 127 colours, as sizes 0 and 1 are handled before.
int packed_bits(int palette_size) {
  if (palette_size == 2) return 1;
  if (palette_size <= 4) return 2;
  if (palette_size <= 16) return 4;
  return 8;
}

}  // namespace

cpixel_reader::cpixel_reader(int bytes, bool big_endian) : m_bytes(bytes), m_big_endian(big_endian) {}

cpixel_reader::cpixel_reader(const std::uint32_t (&colours)[256]) : m_bytes(1) {
  std::copy(std::begin(colours), std::end(colours), m_table);
}

cpixel_reader cpixel_reader::rgb565(bool big_endian) {
  cpixel_reader r;
  r.m_bytes = 2;
  r.m_big_endian = big_endian;
  return r;
}

std::uint32_t cpixel_reader::read(const std::uint8_t* p) const {
  switch (m_bytes) {
    case 1:
      return m_table[p[0]];
    case 2: {
      const unsigned v = m_big_endian ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8);
      // The top bits are repeated below so that full intensity stays full: red 31 gives 248 + 7 =
      // 255 and green 63 gives 252 + 3 = 255.
      const unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
      return argb(r * 8 + r / 4, g * 4 + g / 16, b * 8 + b / 4);
    }
    case 3:
      // The byte without colour is gone; the other three keep their order.
      return m_big_endian ? argb(p[0], p[1], p[2]) : argb(p[2], p[1], p[0]);
    default:
      return m_big_endian ? argb(p[1], p[2], p[3]) : argb(p[2], p[1], p[0]);
  }
}

void draw_zrle_tiles(const std::uint8_t* data, std::size_t size, const vopa_abi::Rect& rect,
                     const cpixel_reader& pixels, zrle_draw_target& target) {
  vopa::byte_reader in(data, size);
  std::uint32_t buffer[zrle_tile_size * zrle_tile_size];
  for (int ty = 0; ty < rect.height; ty += zrle_tile_size) {
    const int th = std::min(zrle_tile_size, rect.height - ty);
    for (int tx = 0; tx < rect.width; tx += zrle_tile_size) {
      const int tw = std::min(zrle_tile_size, rect.width - tx);
      const vopa_abi::Rect tile{rect.left + tx, rect.top + ty, tw, th};
      const std::size_t count = static_cast<std::size_t>(tw) * static_cast<std::size_t>(th);
      // A fresh reader for each tile starts with an empty palette, while the position in the data
      // carries on in `in`.
      tile_reader reader(in, pixels);
      std::uint8_t s;
      if (!in.read_u8(s)) return;
      const int palette_size = s & 127;
      bool whole;
      if (palette_size == 1) {
        // 129 is read as a solid tile too.
        std::uint32_t colour;
        if (!reader.read_pixel(colour)) return;
        target.fill_rect(tile, colour);
        continue;
      }
      if (s == 0) {
        whole = reader.raw(buffer, count);
      } else if (s == 128) {
        whole = reader.plain_rle(buffer, count);
      } else if (s < 128) {
        whole = reader.read_palette(palette_size) && reader.packed(buffer, tw, th, packed_bits(palette_size));
      } else {
        whole = reader.read_palette(palette_size) && reader.palette_rle(buffer, count);
      }
      // A tile cut short is dropped whole; what the buffer holds of it is not drawn.
      if (!whole) return;
      target.put_pixels(tile, buffer, tw * 4);
    }
  }
}

}  // namespace jorm
