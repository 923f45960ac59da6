#pragma once

#include <bit>
#include <cstdint>

#include "streams/stream_in.h"
#include "streams/stream_out.h"

namespace jorm {

// The host's pixels are little-endian (false); the translator's tables are
// built for it.
inline constexpr bool native_big_endian = std::endian::native == std::endian::big;

// How one pixel is stored. A default record is the default pixel format:
// 32 bits per pixel, depth 24, little-endian, true colour, 8-bit channels
// with red at bit 16, green at 8, blue at 0.
struct pixel_format {
  std::int32_t bpp = 32;
  std::int32_t depth = 24;
  bool big_endian = false;
  bool true_colour = true;
  std::uint32_t red_max = 255, red_half = 127, red_shift = 16, red_mask = 0xFF0000;
  std::uint32_t green_max = 255, green_half = 127, green_shift = 8, green_mask = 0xFF00;
  std::uint32_t blue_max = 255, blue_half = 127, blue_shift = 0, blue_mask = 0xFF;

  // Fills the half and mask fields from maximum and shift.
  void compute_derived();
};

inline pixel_format default_pixel_format() { return pixel_format{}; }

// bpp, depth, both flags and every maximum and shift; halves and masks are
// not compared.
bool pixel_format_equal(const pixel_format& a, const pixel_format& b);

// A peer's format is usable when bits per pixel is 8, 16 or 32, every shift
// is below it, every maximum is below 2^16 with (max << shift) below
// 2^bpp, and a true-colour channel is not 0 wide. Otherwise throws
// vopa::exception naming what is wrong.
void check_pixel_format(const pixel_format& format);

// The 16-byte wire record (never compact). The reader checks the format
// (check_pixel_format) after reading all 16 bytes.
pixel_format read_pixel_format(stream_in& in);
void write_pixel_format(stream_out& out, const pixel_format& format);

}  // namespace jorm
