/*
 * Follows a JPEG image's segments by their length fields and records the offsets at which the
 * encoder cuts it into header pieces and scan data. What was found before a bad segment is still
 * returned, so callers must check each offset they need.
 */
#include "jpeg/jpeg_markers.h"

#include "log/errlog.h"

namespace jorm {
namespace {

// C4, C8 and CC lie inside the SOF range but mark other segments, which hold no frame height.
bool is_sof(std::uint8_t code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

}  // namespace

jpeg_marker_offsets scan_jpeg_markers(const std::uint8_t* image, std::size_t size) {
  jpeg_marker_offsets found;
  if (size < 2 || image[0] != 0xFF || image[1] != 0xD8) return found;
  std::size_t at = 2;
  for (;;) {
    bool skipped = false;
    while (at < size && image[at] != 0xFF) {
      ++at;
      skipped = true;
    }
    while (at < size && image[at] == 0xFF) ++at;
    if (at >= size) return found;
    if (skipped) vopa::errlog("jpeg_dbg").log(0, "Warning: garbage data found in JPEG file");
    const std::size_t marker = at - 1;
    const std::uint8_t code = image[at++];
    if (code == 0xDA) {
      found.sos = static_cast<std::uint32_t>(marker);
      return found;
    }
    if (code == 0xD9) return found;
    if (at + 2 > size) return found;
    const std::size_t length = std::size_t{image[at]} << 8 | image[at + 1];
    if (length < 2 || length > size - at) return found;
    if (is_sof(code)) {
      // Length, precision, height, width, component count, then three bytes
      // per component.
      if (length < 8 || length != 8 + 3 * std::size_t{image[at + 7]}) return found;
      // The height follows FF, the code, two length bytes and the precision byte: a marker at 20
      // puts it at 25.
      found.sof_height = static_cast<std::uint32_t>(marker + 5);
    } else if (code == 0xC4 && found.dht == 0) {
      found.dht = static_cast<std::uint32_t>(marker);
    }
    at += length;
  }
}

}  // namespace jorm
