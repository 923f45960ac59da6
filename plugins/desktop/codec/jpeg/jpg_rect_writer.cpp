#include "jpeg/jpg_rect_writer.h"

#include <algorithm>
#include <limits>

namespace jorm {

jpg_or_zrle write_jpg_or_zrle(jpeg_encoder& jpeg, zrle_encoder& zrle, zrle_context& context,
                              const vopa_abi::Rect& r, std::uint32_t level,
                              const pixel_format& frame_format) {
  const bool viewer_16bit = zrle.client_format.bpp == 16;
  const jpg_rect prepared =
      jpeg.prepare(static_cast<const std::uint8_t*>(context.pixel_base),
                   context.stride, r, level, viewer_16bit, frame_format);
  std::uint32_t limit = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(prepared.jpeg_bytes() * 2, std::numeric_limits<std::uint32_t>::max()));
  const bool whole = try_zrle(zrle, context, r, limit);
  if (limit == 1) return {false, whole};
  jpeg.write(zrle.out, r, prepared);
  return {true, true};
}

}  // namespace jorm
