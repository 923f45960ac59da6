/*
 * Cuts a rectangle into bands of 64 rows and produces the uncompressed ZRLE tiles of each. A tile
 * goes through translate(), which yields 32-bit slots, and then through the tile_encoder kept for
 * the current compact pixel; encode() appends the bytes to one growing buffer, while sample() only
 * adds up estimates. Scratch buffers and encoder are shared, so a tile's slots last only until the
 * next one is translated.
 */
#include "zrle/zrle_bands.h"

#include <algorithm>
#include <cstring>

namespace jorm {

namespace {

constexpr int band_rows = zrle_tile_size;
constexpr std::size_t tile_pixels = std::size_t{zrle_tile_size} * zrle_tile_size;

bool many_colours(tile_form form) { return form == tile_form::raw || form == tile_form::plain_rle; }

}  // namespace

// The packed buffer needs 2 bytes per pixel at most, since 4-byte pixels are translated straight
// into the slots.
zrle_bands::zrle_bands()
    : m_slots(new std::uint32_t[tile_pixels]), m_packed(new std::uint8_t[tile_pixels * 2]) {}

zrle_bands::~zrle_bands() = default;

tile_encoder& zrle_bands::tiles_for(compact_pixel cpixel) {
  // The offset is compared too, as two formats of 3 bytes may keep different ones.
  if (!m_tiles || cpixel.bytes != m_cpixel.bytes || cpixel.offset != m_cpixel.offset) {
    m_tiles = std::make_unique<tile_encoder>(cpixel.bytes, cpixel.offset);
    m_cpixel = cpixel;
  }
  return *m_tiles;
}

// Translates one tile into 32-bit slots, row after row without gaps,
// whatever the client's pixel size.
const std::uint32_t* zrle_bands::translate(const source& from, const vopa_abi::Rect& tile) {
  const std::int64_t w = tile.width;
  std::uint32_t* slots = m_slots.get();
  if (from.translated_bytes == 4) {
    from.translator.translate_rect(from.pixel_base, from.stride, tile, slots, w * 4);
    return slots;
  }
  std::uint8_t* packed = m_packed.get();
  from.translator.translate_rect(from.pixel_base, from.stride, tile, packed, w * from.translated_bytes);
  const std::size_t count = static_cast<std::size_t>(tile.width) * static_cast<std::size_t>(tile.height);
  if (from.translated_bytes == 1) {
    for (std::size_t i = 0; i < count; ++i) slots[i] = packed[i];
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint16_t v;
      // The copy reads the two bytes as a native value, which is how the tile encoder stores them
      // back.
      std::memcpy(&v, packed + 2 * i, 2);
      slots[i] = v;
    }
  }
  return slots;
}

void zrle_bands::encode(const source& from, compact_pixel cpixel, const vopa_abi::Rect& rect,
                        std::uint64_t limit) {
  m_bands.clear();
  m_summary = {};
  tile_encoder& tiles = tiles_for(cpixel);
  const std::size_t tiles_per_band = (static_cast<std::size_t>(rect.width) + zrle_tile_size - 1) / zrle_tile_size;
  // Assumes full 64 x 64 tiles, which covers the smaller ones at the edges: a width of 100 at 3
  // bytes reserves 2 * 16766 = 33532.
  const std::size_t band_room = tiles_per_band * tile_encoder::max_bytes(zrle_tile_size, band_rows, cpixel.bytes);
  std::size_t used = 0;
  for (int y = 0; y < rect.height; y += band_rows) {
    if (y > 0 && m_summary.bytes > 2 * limit) break;
    if (used + band_room > m_room) {
      // Grows to the whole rectangle's worst case at once, keeping what the
      // bands so far hold.
      const std::size_t bands_left = static_cast<std::size_t>((rect.height - y + band_rows - 1) / band_rows);
      // With 150 rows and y = 64, (86 + 63) / 64 = 2 bands are left. Bands record offsets rather
      // than pointers, so moving the buffer does not upset them.
      const std::size_t room = used + bands_left * band_room;
      std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[room]);
      if (used > 0) std::memcpy(grown.get(), m_bytes.get(), used);
      m_bytes = std::move(grown);
      m_room = room;
    }
    const int h = std::min(band_rows, rect.height - y);
    MemItem b;
    b.offset = used;
    b.bottom = rect.top + y + h;
    for (int x = 0; x < rect.width; x += zrle_tile_size) {
      const vopa_abi::Rect tile{rect.left + x, rect.top + y, std::min(zrle_tile_size, rect.width - x), h};
      tile_analysis found;
      tile_form form = tile_form::raw;
      const std::size_t n = tiles.encode(translate(from, tile), tile.width, tile.height, m_bytes.get() + used,
                                         &found, &form);
      used += n;
      if (many_colours(form)) m_summary.raw_bytes += n;
      m_summary.most_colours = std::max(m_summary.most_colours, found.palette_size);
      ++m_summary.tiles;
    }
    b.size = used - b.offset;
    m_summary.bytes += b.size;
    m_bands.push_back(b);
  }
}

zrle_tile_summary zrle_bands::sample(const source& from, compact_pixel cpixel, const vopa_abi::Rect& rect,
                                     int step) {
  zrle_tile_summary s;
  tile_encoder& tiles = tiles_for(cpixel);
  int index = 0;
  for (int y = 0; y < rect.height; y += band_rows) {
    const int h = std::min(band_rows, rect.height - y);
    for (int x = 0; x < rect.width; x += zrle_tile_size, ++index) {
      // The index runs on across rows and also counts skipped tiles: step 3 on a rectangle two
      // tiles wide takes tiles 0, 3 and 6, in alternating columns. The step must not be 0.
      if (index % step != 0) continue;
      const vopa_abi::Rect tile{rect.left + x, rect.top + y, std::min(zrle_tile_size, rect.width - x), h};
      const tile_analysis a = tiles.analyse(translate(from, tile), tile.width, tile.height);
      const tile_choice c = tiles.estimate(a, tile.width, tile.height);
      // Adds the subencoding byte that the estimate leaves out.
      const std::uint64_t n = static_cast<std::uint64_t>(c.bytes) + 1;
      s.bytes += n;
      if (many_colours(c.form)) s.raw_bytes += n;
      s.most_colours = std::max(s.most_colours, a.palette_size);
      ++s.tiles;
    }
  }
  return s;
}

}  // namespace jorm
