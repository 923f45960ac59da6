// One rectangle of the frame as JPG, ZRLE or (when ZRLE produced nothing)
// an empty Raw rectangle; and the cursor drawn into the image for viewers
// that do not draw it themselves.
#include <algorithm>
#include <cstring>

#include "encoder/encoder.h"
#include "jpeg/jpg_rect_writer.h"
#include "log/errlog.h"
#include "core/log_switches.h"
#include "meters/cursor_drawing.h"
#include "protocol/encodings.h"

namespace jorm {

namespace {

constexpr const char* log_area = "jorm_encoder";

// Widens before multiplying: 65536 x 65536 would not fit in 32 bits.
std::int64_t area_of(const vopa_abi::Rect& r) { return std::int64_t{r.width} * std::int64_t{r.height}; }

}  // namespace

// Sends JPG only when a level is set and both pixel formats are deep enough; any other JPG request
// falls through to ZRLE, though its area stays counted on the JPG meter. Either path counts one
// rectangle.
bool encoder::encode_rect(rect_context& context, const vopa_abi::Rect& rect, std::int32_t encoding) {
  zrle_encoder zrle{m_update_rects, m_deflater, m_client_format, &m_zrle_bands};
  zrle_context zctx{*context.translator, context.pixel_base, context.stride, context.byte_budget,
                    m_update_start, context.sent.sent_exact};
  if (encoding == enc_jpg) {
    m_jpg_pixels_meter.add(area_of(rect));
    if (context.jpeg_level > 0 && m_server_format.bpp >= 16 && m_client_format.bpp > 15) {
      // Built on the first JPG rectangle and kept for later ones.
      if (!m_jpeg) m_jpeg = std::make_unique<jpeg_encoder>();
      const jpg_or_zrle sent = write_jpg_or_zrle(*m_jpeg, zrle, zctx, rect, context.jpeg_level, m_server_format);
      ++m_rects_written;
      if (sent.as_jpg) (context.lossy ? context.sent.sent_exact : context.sent.sent_lossy).add_rect(rect);
      return sent.whole;
    }
  } else {
    m_other_pixels_meter.add(area_of(rect));
  }
  ++m_rects_written;
  return write_zrle_or_raw(zrle, zctx, rect);
}

// Blends the cursor into a copy of the pixels beneath it and sends that copy as a rectangle. With
// unusable sizes it returns before writing or counting anything.
void encoder::write_drawn_cursor(rect_context& context) {
  const std::int32_t w = m_cursor.width, h = m_cursor.height;
  // Negative sizes become 0 before the unsigned cast, which would otherwise make them huge. Pixels
  // take 4 bytes; the mask takes one bit per pixel with rows rounded up to whole bytes, so a 33 x
  // 32 cursor needs 4224 pixel bytes and 5 x 32 = 160 mask bytes.
  const std::uint64_t pixel_bytes = std::uint64_t(std::max(w, 0)) * std::uint64_t(std::max(h, 0)) * 4;
  const std::uint64_t mask_bytes = std::uint64_t((std::max(w, 0) + 7) / 8) * std::uint64_t(std::max(h, 0));
  if (w <= 0 || h <= 0 || w > m_screen_width || h > m_screen_height || m_cursor.pixels.size() < pixel_bytes ||
      m_cursor.mask.size() < mask_bytes) {
    vopa::errlog(log_area).log(0, "we should render cursor, but sizes are invalid");
    return;
  }
  vopa_abi::Rect r = cursor_rect();
  // Shifts the rectangle inside the screen instead of cutting it: on a screen 1920 wide, a cursor
  // 32 wide at left 1900 moves to 1888. The size check above keeps the result from going negative.
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  if (r.left + w > m_screen_width) r.left = m_screen_width - w;
  if (r.top + h > m_screen_height) r.top = m_screen_height - h;
  if (log_on(log_encoder)) vopa::errlog(log_area).log(0, "render cursor");

  const std::int64_t row = std::int64_t{w} * 4;
  // The buffer only grows, so it is reused from one cursor to the next.
  if (m_under_cursor.size() < pixel_bytes) m_under_cursor.resize(pixel_bytes);
  // Copies row by row because the frame's stride can exceed the cursor's row length; drawing into
  // the copy leaves the captured frame unchanged.
  for (std::int32_t y = 0; y < h; ++y)
    std::memcpy(m_under_cursor.data() + y * row,
                context.pixel_base + std::int64_t(r.top + y) * context.stride + std::int64_t(r.left) * 4,
                static_cast<std::size_t>(row));
  draw_masked(m_under_cursor.data(), row, {0, 0, w, h}, m_cursor.pixels.data(), row, m_cursor.mask.data());
  encode_buffer_rect(context, r, m_under_cursor.data(), row);
  m_cursor_drawn = true;
  m_drawn_rect = r;
}

void encoder::encode_buffer_rect(rect_context& context, const vopa_abi::Rect& on_screen, const unsigned char* pixels,
                                 std::int64_t stride) {
  m_other_pixels_meter.add(area_of(on_screen));
  // The buffer holds the rectangle from its origin on; the ZRLE data is
  // the same wherever the rectangle lies, so it is encoded at the origin
  // and sent at its place on the screen.
  Region ignored;
  // The context gets a throwaway region because its coordinates start at the origin, not at the
  // place on screen; the real area is added at the end.
  zrle_encoder zrle{m_update_rects, m_deflater, m_client_format, &m_zrle_bands};
  zrle_context zctx{*context.translator, pixels, stride, 0, m_update_start, ignored};
  const zrle_result result = encode_zrle(zrle, zctx, {0, 0, on_screen.width, on_screen.height});
  ++m_rects_written;
  // The rectangle is already counted, so an empty Raw one is written to keep the count matching
  // the headers.
  if (result.data.empty()) {
    m_update_rects.write_rect_header({0, 0, 0, 0}, enc_raw);
    return;
  }
  // Takes the size the encoder reports, so only the part really encoded is announced and marked as
  // sent.
  const vopa_abi::Rect sent{on_screen.left, on_screen.top, result.encoded.width, result.encoded.height};
  m_update_rects.write_rect_header(sent, enc_zrle);
  m_update_rects.write_compact_u32(static_cast<std::uint32_t>(result.data.size()));
  m_update_rects.write_netbuf(result.data);
  context.sent.sent_exact.add_rect(sent);
}

}  // namespace jorm
