/*
 * Writes one tile of 32-bit pixel slots as ZRLE bytes in whichever form is estimated to be
 * smallest. analyse() counts runs and single pixels and collects the distinct colours, estimate()
 * turns those counts into byte sizes, and encode() writes the chosen form. The palette array and
 * its hash table are state shared by these steps: what analyse() leaves there is what the palette
 * forms write and look up, so nothing may clear it in between. The table uses linear probing and
 * is emptied by way of the list of filled buckets.
 */
#include "zrle/tile_encoder.h"

#include <cstring>

namespace jorm {

namespace {

// Bits per packed index for palettes of 1 to 16 colours.
constexpr int packed_bits[17] = {0, 0, 1, 2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

// A run of n pixels is stored as n - 1 in bytes of 255 and a last byte below.
std::uint8_t* put_run_length(std::uint8_t* out, int n) {
  // A run of 300 leaves 299, written as 255 and 44; a run of 256 leaves 255, written as 255 and 0,
  // because a byte of 255 promises another.
  int rest = n - 1;
  while (rest >= 255) {
    *out++ = 255;
    rest -= 255;
  }
  *out++ = static_cast<std::uint8_t>(rest);
  return out;
}

// Calls f(pixel, length) for each maximal sequence of equal pixels in row
// order; sequences run on from the end of one row into the next.
template <class F>
void for_each_run(const std::uint32_t* pixels, std::size_t count, F f) {
  const std::uint32_t* p = pixels;
  const std::uint32_t* const end = pixels + count;
  while (p < end) {
    const std::uint32_t value = *p;
    const std::uint32_t* q = p + 1;
    while (q < end && *q == value) ++q;
    f(value, static_cast<int>(q - p));
    p = q;
  }
}

// Folding the high bits down separates colours that differ only there: 0x00FF0000 lands in bucket
// 127 instead of 0.
std::uint32_t bucket_of(std::uint32_t pixel) { return (pixel ^ (pixel >> 17)) & 4095; }

}  // namespace

tile_encoder::tile_encoder(int cpixel_bytes, int cpixel_offset)
    : m_bytes(cpixel_bytes), m_offset(cpixel_offset) {
  for (bucket& b : m_table) b = {0, -1};
}

int tile_encoder::find_or_add(std::uint32_t pixel) {
  std::uint32_t at = bucket_of(pixel);
  while (m_table[at].index >= 0) {
    if (m_table[at].pixel == pixel) return m_table[at].index;
    // Wraps from bucket 4095 to 0; the mask works because the bucket count is a power of two.
    at = (at + 1) & (buckets - 1);
  }
  // The palette is never full here: the caller stops looking up at 127.
  m_table[at] = {pixel, static_cast<std::int16_t>(m_palette_size)};
  m_used[m_palette_size] = static_cast<std::uint16_t>(at);
  m_palette[m_palette_size] = pixel;
  return m_palette_size++;
}

// The pixel must be in the current palette, or the probe has no end. The index is tested as well
// because a cleared bucket keeps its old pixel value.
int tile_encoder::index_of(std::uint32_t pixel) const {
  std::uint32_t at = bucket_of(pixel);
  while (m_table[at].pixel != pixel || m_table[at].index < 0) at = (at + 1) & (buckets - 1);
  return m_table[at].index;
}

// Touches at most 127 buckets instead of 4096, so the cost for each tile follows its number of
// colours.
void tile_encoder::clear_table() {
  for (int i = 0; i < m_palette_size; ++i) m_table[m_used[i]].index = -1;
  m_palette_size = 0;
}

tile_analysis tile_encoder::analyse(const std::uint32_t* pixels, int w, int h) {
  clear_table();
  tile_analysis a;
  for_each_run(pixels, static_cast<std::size_t>(w) * static_cast<std::size_t>(h),
               [&](std::uint32_t value, int length) {
                 if (length >= 2) {
                   ++a.runs;
                 } else {
                   ++a.singles;
                 }
                 // Past 127 colours every sequence counts as a new one: the tile
                 // is then too colourful for any palette form.
                 if (a.palette_size < max_palette) {
                   find_or_add(value);
                   a.palette_size = m_palette_size;
                 } else {
                   // At 127 the next sequence makes it 128, even one of a known colour. A result
                   // up to 127 therefore means that each pixel of the tile is in the palette.
                   ++a.palette_size;
                 }
               });
  return a;
}

tile_choice tile_encoder::estimate(const tile_analysis& a, int w, int h) const {
  if (a.palette_size == 1) return {tile_form::solid, m_bytes};
  const long long b = m_bytes;
  const long long pixels = static_cast<long long>(w) * h;
  const long long p = a.palette_size;
  tile_form form = tile_form::raw;
  long long estimate = pixels * b;
  // Ties keep the earlier form. For 4096 pixels of 3 bytes in 2 colours and 100 runs, raw costs
  // 12288, plain runs 400, palette runs 6 + 200 = 206 and packed indexes 6 + 512 = 518, so palette
  // runs win. The extra length bytes of runs above 255 pixels and the padding of packed rows are
  // not counted.
  const long long plain = (b + 1) * (a.runs + a.singles);
  if (plain < estimate) {
    form = tile_form::plain_rle;
    estimate = plain;
  }
  if (p < 128) {
    const long long palette_rle = b * p + 2LL * a.runs + a.singles;
    if (palette_rle < estimate) {
      form = tile_form::palette_rle;
      estimate = palette_rle;
    }
  }
  if (p < 17) {
    const long long packed = b * p + (pixels * packed_bits[p]) / 8;
    if (packed < estimate) {
      form = tile_form::packed_palette;
      estimate = packed;
    }
  }
  return {form, estimate};
}

std::uint8_t* tile_encoder::put_cpixel(std::uint8_t* out, std::uint32_t pixel) const {
  switch (m_bytes) {
    case 1:
      *out = static_cast<std::uint8_t>(pixel);
      return out + 1;
    case 2: {
      const std::uint16_t stored = static_cast<std::uint16_t>(pixel);
      std::memcpy(out, &stored, 2);
      return out + 2;
    }
    case 3:
      // Copies from the slot's memory, not its value, so the bytes keep the order the translator
      // stored them in.
      std::memcpy(out, reinterpret_cast<const std::uint8_t*>(&pixel) + m_offset, 3);
      return out + 3;
    default:
      std::memcpy(out, &pixel, 4);
      return out + 4;
  }
}

std::size_t tile_encoder::encode(const std::uint32_t* pixels, int w, int h, std::uint8_t* out,
                                 tile_analysis* found, tile_form* chosen) {
  const tile_analysis a = analyse(pixels, w, h);
  const tile_form form = choose(a, w, h);
  if (found) *found = a;
  if (chosen) *chosen = form;
  const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  std::uint8_t* const start = out;
  const auto put_palette = [&] {
    for (int i = 0; i < m_palette_size; ++i) out = put_cpixel(out, m_palette[i]);
  };
  switch (form) {
    case tile_form::solid:
      *out++ = 1;
      out = put_cpixel(out, m_palette[0]);
      break;
    case tile_form::raw:
      *out++ = 0;
      if (m_bytes == 4) {
        std::memcpy(out, pixels, count * 4);
        out += count * 4;
      } else {
        for (std::size_t i = 0; i < count; ++i) out = put_cpixel(out, pixels[i]);
      }
      break;
    case tile_form::plain_rle:
      *out++ = 128;
      for_each_run(pixels, count, [&](std::uint32_t value, int length) {
        out = put_cpixel(out, value);
        out = put_run_length(out, length);
      });
      break;
    case tile_form::palette_rle:
      *out++ = static_cast<std::uint8_t>(128 + m_palette_size);
      put_palette();
      for_each_run(pixels, count, [&](std::uint32_t value, int length) {
        const std::uint8_t index = static_cast<std::uint8_t>(index_of(value));
        if (length <= 2) {
          // One or two plain index bytes are never longer than a run.
          *out++ = index;
          if (length == 2) *out++ = index;
        } else {
          *out++ = index | 0x80;
          out = put_run_length(out, length);
        }
      });
      break;
    case tile_form::packed_palette: {
      *out++ = static_cast<std::uint8_t>(m_palette_size);
      put_palette();
      const int bits = packed_bits[m_palette_size];
      // Remembering the last lookup spares a probe for each repeated pixel.
      std::uint32_t last = pixels[0];
      int last_index = index_of(last);
      for (int y = 0; y < h; ++y) {
        const std::uint32_t* row = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        unsigned byte = 0;
        int filled = 0;
        for (int x = 0; x < w; ++x) {
          if (row[x] != last) {
            last = row[x];
            last_index = index_of(last);
          }
          // Earlier pixels move towards the top: the 2-bit indexes 1, 2, 3, 0 make 0x6C. Widths of
          // 1, 2 and 4 bits divide 8, so `filled` reaches it exactly.
          byte = (byte << bits) | static_cast<unsigned>(last_index);
          filled += bits;
          if (filled == 8) {
            *out++ = static_cast<std::uint8_t>(byte);
            byte = 0;
            filled = 0;
          }
        }
        // Each row ends on a byte boundary, its last indexes at the top.
        if (filled > 0) *out++ = static_cast<std::uint8_t>(byte << (8 - filled));
      }
      break;
    }
  }
  clear_table();
  return static_cast<std::size_t>(out - start);
}

}  // namespace jorm
