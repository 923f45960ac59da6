#pragma once

#include <cstddef>
#include <cstdint>

namespace jorm {

// The edge of a ZRLE tile; the last tiles of a rectangle's row and column
// are narrower and lower.
inline constexpr int zrle_tile_size = 64;

// What the palette analysis of one tile found.
struct tile_analysis {
  int palette_size = 0;  // above 127 when the tile has too many colours for a palette
  int runs = 0;          // sequences of two or more equal pixels
  int singles = 0;       // pixels that differ from both neighbours in row order
};

// Subencodings a tile may be written with.
enum class tile_form { raw, solid, packed_palette, plain_rle, palette_rle };

// The form the estimates choose for a tile and the bytes they expect of it
// (pixel data and palette, without the subencoding byte).
struct tile_choice {
  tile_form form = tile_form::raw;
  long long bytes = 0;
};

// The ZRLE tile encoder of one connection side: the palette analysis with its
// 4096-bucket hash table, the choice among the tile forms and the writing of
// the tile's bytes. Pixels come as one 32-bit slot per pixel, row after row
// without gaps; a slot holds the client pixel as the translator stored it,
// read as a native 8-, 16- or 32-bit value. The compact pixel of a slot is
// `cpixel_bytes` bytes from `cpixel_offset` of its stored form.
class tile_encoder {
 public:
  tile_encoder(int cpixel_bytes, int cpixel_offset);

  // The most bytes one tile of w x h pixels can take: the subencoding byte,
  // a palette of 127 entries (palette run-length) and a run byte per pixel on
  // top of its compact pixel (plain run-length of single pixels).
  static std::size_t max_bytes(int w, int h, int cpixel_bytes) {
    const std::size_t b = static_cast<std::size_t>(cpixel_bytes);
    return 1 + 127 * b + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * (b + 1);
  }

  // Palette analysis of w x h pixels; leaves the palette in the hash table
  // for the writing that follows.
  tile_analysis analyse(const std::uint32_t* pixels, int w, int h);

  // The form the estimates choose for an analysed tile, and its estimate.
  tile_choice estimate(const tile_analysis& a, int w, int h) const;
  tile_form choose(const tile_analysis& a, int w, int h) const { return estimate(a, w, h).form; }

  // Analyses, chooses and writes the tile into out, which holds at least
  // max_bytes(w, h); returns the number of bytes written. `found`, when
  // given, receives the analysis and `form` the form written.
  std::size_t encode(const std::uint32_t* pixels, int w, int h, std::uint8_t* out,
                     tile_analysis* found = nullptr, tile_form* form = nullptr);

  int cpixel_bytes() const { return m_bytes; }

 private:
  static constexpr int buckets = 4096;
  static constexpr int max_palette = 127;
  struct bucket {
    std::uint32_t pixel;
    std::int16_t index;  // -1 when free
  };

  int find_or_add(std::uint32_t pixel);
  int index_of(std::uint32_t pixel) const;
  void clear_table();
  std::uint8_t* put_cpixel(std::uint8_t* out, std::uint32_t pixel) const;

  int m_bytes;
  int m_offset;
  bucket m_table[buckets];
  std::uint16_t m_used[max_palette];  // buckets filled for this tile, for clearing
  std::uint32_t m_palette[max_palette];
  int m_palette_size = 0;
};

}  // namespace jorm
