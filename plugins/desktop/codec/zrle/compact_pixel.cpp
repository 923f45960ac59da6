/*
 * Chooses which bytes of a client pixel are sent by testing whether every channel fits in the low
 * or the high 24 bits of the value.
 */
#include "zrle/compact_pixel.h"

namespace jorm {

compact_pixel compact_pixel_of(const pixel_format& format) {
  switch (format.bpp) {
    case 8:
      return {1, 0};
    case 16:
      return {2, 0};
    case 32: {
      // In 64 bits: a peer's maximum and shift may reach past bit 31.
      const auto below_24 = [](std::uint32_t max, std::uint32_t shift) {
        return shift < 32 && (static_cast<std::uint64_t>(max) << shift) < (1u << 24);
      };
      const bool fits_low = below_24(format.red_max, format.red_shift) &&
                            below_24(format.green_max, format.green_shift) &&
                            below_24(format.blue_max, format.blue_shift);
      const bool fits_high = format.red_shift >= 8 && format.green_shift >= 8 && format.blue_shift >= 8;
      // A maximum of 255 at shifts 16, 8 and 0 tops out at 0xFF0000, so it fits low; little-endian
      // storage puts the unused byte last and the offset is 0.
      if ((fits_low && !format.big_endian) || (fits_high && format.big_endian)) return {3, 0};
      if (fits_low || fits_high) return {3, 1};
      return {4, 0};
    }
    default:
      return {};
  }
}

}  // namespace jorm
