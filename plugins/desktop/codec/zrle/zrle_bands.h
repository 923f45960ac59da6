#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/rect.h"
#include "pixels/pixel_translator.h"
#include "zrle/compact_pixel.h"
#include "zrle/tile_encoder.h"

namespace jorm {

// What the tile analysis of a rectangle (or of a sample of its tiles) found:
// the uncompressed bytes of the tiles, the part of them in tiles written raw
// or as plain runs (pixels that deflate little), and the most colours of one
// tile (above 127: too many for a palette).
struct zrle_tile_summary {
  std::uint64_t bytes = 0;
  std::uint64_t raw_bytes = 0;
  int most_colours = 0;
  int tiles = 0;
};

// The uncompressed ZRLE tiles of one rectangle, band after band of 64 rows,
// in buffers that a connection keeps from rectangle to rectangle: the
// translation and tile encoding of ZRLE without its deflater.
class zrle_bands {
 public:
  // One band's uncompressed output: where it lies in bytes() and its
  // bottom row.
  struct MemItem {
    std::size_t offset = 0;
    std::size_t size = 0;
    int bottom = 0;  // y + height of the band's tiles
  };

  // Where the tiles come from: the frame's pixels and the translator into the
  // client's format, whose pixels are translated_bytes wide.
  struct source {
    const pixel_translator& translator;
    const void* pixel_base;
    std::int64_t stride;
    int translated_bytes;
  };

  zrle_bands();
  ~zrle_bands();
  zrle_bands(const zrle_bands&) = delete;
  zrle_bands& operator=(const zrle_bands&) = delete;

  // Encodes the bands of rect from the top while half of the uncompressed
  // bytes so far is at most limit; the first band always. Replaces what the
  // bands held.
  void encode(const source& from, compact_pixel cpixel, const vopa_abi::Rect& rect, std::uint64_t limit);

  // The analysis alone of every step-th tile of rect in row order (all of
  // them for step 1), without writing them; the summary counts the sampled
  // tiles only.
  zrle_tile_summary sample(const source& from, compact_pixel cpixel, const vopa_abi::Rect& rect, int step);

  const std::vector<MemItem>& bands() const { return m_bands; }
  const std::uint8_t* bytes() const { return m_bytes.get(); }
  const zrle_tile_summary& summary() const { return m_summary; }

 private:
  const std::uint32_t* translate(const source& from, const vopa_abi::Rect& tile);
  tile_encoder& tiles_for(compact_pixel cpixel);

  std::unique_ptr<std::uint32_t[]> m_slots;
  std::unique_ptr<std::uint8_t[]> m_packed;
  std::unique_ptr<tile_encoder> m_tiles;
  compact_pixel m_cpixel;
  std::unique_ptr<std::uint8_t[]> m_bytes;
  std::size_t m_room = 0;
  std::vector<MemItem> m_bands;
  zrle_tile_summary m_summary;
};

}  // namespace jorm
