/*
 * Reads, checks, compares and writes pixel formats. On reading, the fields are filled from the
 * bytes, compute_derived works out the halves and masks, and check_pixel_format then throws unless
 * the format can be used. Writing sends no halves or masks, since the reader derives them again
 * from the maxima and shifts.
 */
#include "pixels/pixel_format.h"

#include "base/exception.h"

namespace jorm {

void pixel_format::compute_derived() {
  // Half of a maximum, added before dividing by that maximum, makes the translator round to
  // nearest.
  red_half = red_max >> 1;
  green_half = green_max >> 1;
  blue_half = blue_max >> 1;
  // Shifts of 32 and more are refused by check_pixel_format; masks are
  // computed without undefined shifts even before the check.
  const auto mask = [](std::uint32_t max, std::uint32_t shift) {
    // The shift is done in 64 bits and the cast then drops what passes bit 31.
    return shift < 32 ? static_cast<std::uint32_t>(std::uint64_t{max} << shift) : 0u;
  };
  red_mask = mask(red_max, red_shift);
  green_mask = mask(green_max, green_shift);
  blue_mask = mask(blue_max, blue_shift);
}

bool pixel_format_equal(const pixel_format& a, const pixel_format& b) {
  return a.bpp == b.bpp && a.depth == b.depth && a.big_endian == b.big_endian &&
         a.true_colour == b.true_colour && a.red_max == b.red_max && a.red_shift == b.red_shift &&
         a.green_max == b.green_max && a.green_shift == b.green_shift &&
         a.blue_max == b.blue_max && a.blue_shift == b.blue_shift;
}

void check_pixel_format(const pixel_format& f) {
  if (f.bpp != 8 && f.bpp != 16 && f.bpp != 32)
    throw vopa::exception("pixel format: bits per pixel not 8, 16 or 32");
  const auto bpp = static_cast<std::uint32_t>(f.bpp);
  const struct {
    std::uint32_t max;
    std::uint32_t shift;
  } channels[] = {{f.red_max, f.red_shift}, {f.green_max, f.green_shift}, {f.blue_max, f.blue_shift}};
  for (const auto& c : channels) {
    if (c.shift >= bpp) throw vopa::exception("pixel format: shift not below bits per pixel");
    if (c.max > 0xFFFF) throw vopa::exception("pixel format: channel maximum above 65535");
    // The checks above bound this to 16 bits moved by at most 31, so nothing is lost in 64 bits.
    // At 16 bits per pixel, maximum 31 at shift 11 gives 63488 and fits; at shift 12 it gives
    // 126976, which leaves 1 and is refused.
    if ((std::uint64_t{c.max} << c.shift) >> bpp != 0)
      throw vopa::exception("pixel format: channel does not fit the pixel");
    // The translator divides by the maxima of its input.
    if (f.true_colour && c.max == 0) throw vopa::exception("pixel format: channel maximum 0");
  }
}

pixel_format read_pixel_format(stream_in& in) {
  std::uint8_t b[16];
  in.read_bytes(b, sizeof b);
  pixel_format f;
  f.bpp = b[0];
  f.depth = b[1];
  f.big_endian = b[2] != 0;
  f.true_colour = b[3] != 0;
  // The maxima travel high byte first, whatever big_endian says about the pixels.
  f.red_max = std::uint32_t{b[4]} << 8 | b[5];
  f.green_max = std::uint32_t{b[6]} << 8 | b[7];
  f.blue_max = std::uint32_t{b[8]} << 8 | b[9];
  f.red_shift = b[10];
  f.green_shift = b[11];
  // The last three bytes carry nothing; they are read so that the stream stands just after the
  // record.
  f.blue_shift = b[12];
  f.compute_derived();
  check_pixel_format(f);
  return f;
}

void write_pixel_format(stream_out& out, const pixel_format& f) {
  const std::uint8_t b[16] = {
      static_cast<std::uint8_t>(f.bpp),
      static_cast<std::uint8_t>(f.depth),
      static_cast<std::uint8_t>(f.big_endian ? 1 : 0),
      static_cast<std::uint8_t>(f.true_colour ? 1 : 0),
      static_cast<std::uint8_t>(f.red_max >> 8),
      static_cast<std::uint8_t>(f.red_max),
      static_cast<std::uint8_t>(f.green_max >> 8),
      static_cast<std::uint8_t>(f.green_max),
      static_cast<std::uint8_t>(f.blue_max >> 8),
      static_cast<std::uint8_t>(f.blue_max),
      static_cast<std::uint8_t>(f.red_shift),
      static_cast<std::uint8_t>(f.green_shift),
      static_cast<std::uint8_t>(f.blue_shift),
      0,
      0,
      0};
  out.write_bytes(b, sizeof b);
}

}  // namespace jorm
