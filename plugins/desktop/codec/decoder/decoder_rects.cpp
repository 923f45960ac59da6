// The rectangles of an update: bounds, the pixel encodings and the
// pseudo-encodings that act on frames and pixel formats.
#include <algorithm>
#include <cstdint>

#include "base/exception.h"
#include "base/fmt.h"
#include "core/encoding_name.h"
#include "core/log_switches.h"
#include "decoder/decoder.h"
#include "jpeg/jpeg_decoder.h"
#include "jpeg/rect_sink.h"
#include "log/errlog.h"
#include "protocol/encodings.h"
#include "runtime/time_base.h"
#include "zrle/tile_decoder.h"
#include "zrle/zrle_reader.h"

namespace jorm {

namespace {

constexpr const char* log_area = "jorm_decoder";

// The rectangle decoders draw into the host's frame through this.
class frame_target final : public zrle_draw_target, public rect_sink {
 public:
  // Keeps a plain reference, so the frame must outlive this object; the decoders below create one
  // per rectangle, on the stack.
  explicit frame_target(vopa_abi::image_frame_ifc& frame) : m_frame(frame) {}
  void fill_rect(const vopa_abi::Rect& rect, std::uint32_t colour) override {
    m_frame.fill_rect(rect, colour);
  }
  void put_pixels(const vopa_abi::Rect& rect, const std::uint32_t* pixels, int stride) override {
    m_frame.put_pixels(rect, reinterpret_cast<const std::uint8_t*>(pixels), stride);
  }
  void put_pixels(const vopa_abi::Rect& rect, const std::uint8_t* pixels, std::int32_t stride) override {
    m_frame.put_pixels(rect, pixels, stride);
  }

 private:
  vopa_abi::image_frame_ifc& m_frame;
};

// The colours of an 8-bit format: true-colour channels widened to 8 bits,
// or the low 8 bits of the colour map's components.
cpixel_reader byte_pixels(const pixel_format& format, const zrle_colour_map& map) {
  std::uint32_t table[256];
  for (unsigned v = 0; v < 256; ++v) {
    std::uint32_t rgb[3];
    if (format.true_colour) {
      const std::uint32_t max[3] = {format.red_max, format.green_max, format.blue_max};
      const std::uint32_t shift[3] = {format.red_shift, format.green_shift, format.blue_shift};
      for (int c = 0; c < 3; ++c) {
        // The pixel has only 8 bits, so a channel shifted by 8 or more reads as zero.
        const std::uint64_t value = shift[c] < 8 ? (v >> shift[c]) & max[c] : 0;
        // Scales 0..max to 0..255, and adding max / 2 rounds to nearest: with max 7, value 4 gives
        // (3 + 1020) / 7 = 146 and value 7 gives 255. A channel with max 0 becomes 0 and avoids
        // the division.
        rgb[c] = max[c] == 0 ? 0 : static_cast<std::uint32_t>((max[c] / 2 + value * 255) / max[c]) & 0xFF;
      }
    } else {
      for (int c = 0; c < 3; ++c) rgb[c] = map[v][c] & 0xFF;
    }
    table[v] = 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
  }
  return cpixel_reader(table);
}

}  // namespace

// Decodes one rectangle and counts it off the update. A throw from a decoder skips the statistics
// and the countdown, so a rectangle counts only once it has been handled in full.
void decoder::read_rect(stream_in& in) {
  // Uses the mode read_message noted for this update, not m_compact.
  in.set_compact(m_update_compact);
  const rect_header header = in.read_rect_header();
  const vopa_abi::Rect& r = header.rect;
  const long long start = vopa::relative_time();
  if (log_on(log_decoder))
    vopa::errlog(log_area).log(0, vopa::format("rect %1% enc %2% comp %3% %4%,%5%,%6%,%7%", m_update_left,
                                               encoding_name(header.encoding), m_update_compact ? 1 : 0,
                                               r.left, r.top, r.width, r.height));
  switch (header.encoding) {
    case enc_raw:
      // decode_raw takes any target frame and tests no bounds itself, so the check is made here.
      check_rect(r);
      decode_raw(in, r, current_frame());
      break;
    case enc_copy_rect:
      decode_copy_rect(in, r);
      break;
    case enc_hextile:
      decode_hextile(in, r);
      break;
    case enc_zrle:
      decode_zrle(in, r);
      break;
    case enc_jpg:
      decode_jpg(in, r);
      break;
    case enc_back_buffer:
      handle_back_buffer(in, header);
      break;
    case enc_desktop_size:
      handle_desktop_size(header);
      break;
    case enc_pixel_format:
      handle_pixel_format(in);
      break;
    case enc_cursor:
      // An oversized cursor is still consumed from the stream, so that the next rectangle header
      // is read from the right place.
      if (r.width > max_cursor_side || r.height > max_cursor_side) {
        skip_cursor(in, header);
      } else if (handle_cursor(in, header) && m_update_count == 1) {
        m_update_same_cursor = true;
      }
      break;
    case enc_cursor_pos:
      handle_cursor_pos(header);
      break;
    case enc_focus_rect:
      handle_focus_rect(header);
      break;
    case enc_unicode_keys:
    case enc_unicode_keys_alt:
      handle_unicode_keys(header);
      break;
    case enc_update_options:
      handle_update_options(header);
      break;
    case enc_accept_encodings:
      handle_accept_encodings(in);
      break;
    default:
      // The header carries no payload length, so an unknown encoding cannot be skipped and the
      // stream cannot be followed further.
      throw vopa::exception("unsupported encoding type");
  }
  const long long now = vopa::relative_time();
  add_stat(stat_rect_times, now - start);
  if (header.encoding == enc_zrle || header.encoding == enc_jpg) {
    const std::int64_t pixels = std::int64_t{std::max(r.width, 0)} * std::max(r.height, 0);
    add_stat(header.encoding == enc_zrle ? stat_zrle_pix : stat_jpeg_pix, pixels);
  }
  // handle_back_buffer may have set the count to 1 to cut the update short; this decrement then
  // ends it.
  if (--m_update_left <= 0) finish_update();
}

void decoder::check_rect(const vopa_abi::Rect& rect) {
  // The sums are made in 64 bits, so a large left plus width cannot wrap round and pass. An empty
  // rectangle on the far edge is accepted: left 100 and width 0 fit a width of 100.
  if (rect.left < 0 || rect.top < 0 || rect.width < 0 || rect.height < 0 ||
      std::int64_t{rect.left} + rect.width > m_width || std::int64_t{rect.top} + rect.height > m_height)
    throw vopa::exception("invalid update sizes");
  // A passed check also has an effect: the cursor is taken off frame 0 before the caller draws
  // over it or copies from it. Call this before touching the pixels, with m_current_frame already
  // set.
  if (m_current_frame == 0 && cursor_overlaps(rect)) hide_cursor();
}

void decoder::decode_raw(stream_in& in, const vopa_abi::Rect& rect, vopa_abi::image_frame_ifc& target) {
  const std::uint64_t w = static_cast<std::uint64_t>(std::max(rect.width, 0));
  const std::uint64_t h = static_cast<std::uint64_t>(std::max(rect.height, 0));
  const std::uint64_t pixel_bytes = static_cast<std::uint64_t>(std::max(m_format.bpp, 0)) / 8;
  const std::uint64_t bytes = w * h * pixel_bytes;
  if (bytes > max_unparsed) throw vopa::exception("input above limit");
  // The whole payload is required before the first pixel is drawn, because the loop below walks
  // the raw read position without further checks.
  in.require(static_cast<std::size_t>(bytes));
  // Other pixel sizes and empty rectangles use up their bytes and draw nothing. This also keeps w
  // from being zero in the division below.
  if ((m_format.bpp != 8 && m_format.bpp != 16 && m_format.bpp != 32) || w == 0 || h == 0) {
    in.skip(static_cast<std::size_t>(bytes));
    return;
  }
  // Only the 8-bit case consults the channel layout or the colour map, and it builds its table
  // anew for each rectangle.
  const cpixel_reader pixels = m_format.bpp == 32   ? cpixel_reader(4, m_format.big_endian)
                               : m_format.bpp == 16 ? cpixel_reader::rgb565(m_format.big_endian)
                                                    : byte_pixels(m_format, m_colour_map);
  // One strip holds at least one row, however wide the rectangle.
  const std::uint64_t strip_pixels = std::max<std::uint64_t>(raw_strip_pixels, w);
  // The buffer only grows here and is reused by later rectangles.
  if (m_strip.size() < strip_pixels) m_strip.resize(static_cast<std::size_t>(strip_pixels));
  // If a strip held 1000 pixels, a width of 300 would give 3 rows per strip, and a height of 10
  // would be drawn as strips of 3, 3, 3 and 1 rows.
  const std::uint64_t rows_per_strip = strip_pixels / w;
  const std::uint8_t* p = in.read_position();
  for (std::uint64_t row = 0; row < h; row += rows_per_strip) {
    const std::uint64_t rows = std::min(rows_per_strip, h - row);
    std::uint32_t* out = m_strip.data();
    for (std::uint64_t i = 0, n = rows * w; i < n; ++i, p += pixel_bytes) out[i] = pixels.read(p);
    const vopa_abi::Rect strip{rect.left, rect.top + static_cast<std::int32_t>(row), rect.width,
                               static_cast<std::int32_t>(rows)};
    target.put_pixels(strip, reinterpret_cast<const std::uint8_t*>(m_strip.data()),
                      static_cast<std::int32_t>(w * 4));
  }
  // The loop moved only its own pointer; the stream itself advances past the pixels here.
  in.skip(static_cast<std::size_t>(bytes));
}

void decoder::decode_copy_rect(stream_in& in, const vopa_abi::Rect& rect) {
  const vopa_abi::Point source = in.read_point();
  if (log_on(log_decoder))
    vopa::errlog(log_area).log(0, vopa::format("copy rect update: [%1%,%2%]", source.x, source.y));
  // Both checks come before the copy, so on frame 0 a cursor lying over either the source or the
  // target is hidden first and its image is not copied along.
  check_rect(rect);
  // The source must lie in the frame as the target does.
  check_rect({source.x, source.y, rect.width, rect.height});
  current_frame().copy_rect({source.x, source.y, rect.width, rect.height}, {rect.left, rect.top});
}

void decoder::decode_hextile(stream_in& /*in*/, const vopa_abi::Rect& rect) {
  check_rect(rect);
  throw vopa::exception("TODO");
}

void decoder::decode_jpg(stream_in& in, const vopa_abi::Rect& rect) {
  check_rect(rect);
  frame_target target(current_frame());
  m_jpeg->decode(target, rect, in);
}

void decoder::decode_zrle(stream_in& in, const vopa_abi::Rect& rect) {
  check_rect(rect);
  frame_target target(current_frame());
  // m_inflater carries its state from one rectangle to the next until handle_update_options resets
  // it, so the rectangles must be decoded in stream order and none left out.
  read_zrle_rect(in, m_inflater, rect, m_format, m_colour_map, target);
}

// The header's fields are not a position here: left is the frame to draw to, top the frame to copy
// from, width the number of areas that follow, and a height of 0 ends the update.
void decoder::handle_back_buffer(stream_in& in, const rect_header& header) {
  vopa::errlog log(log_area);
  // The cast turns a negative index into a huge one, so the single test against 1 rejects both
  // ends: -1 becomes 0xFFFFFFFF.
  const auto to = static_cast<std::uint32_t>(header.rect.left);
  const auto from = static_cast<std::uint32_t>(header.rect.top);
  if (to > 1 || from > 1) {
    log.log(0, vopa::format("unsupported backbuffer idx: %1%", to > 1 ? to : from));
    throw vopa::exception("unsupported backbuffer idx");
  }
  // Set before the areas are read, since check_rect looks at it to decide about the cursor. Later
  // rectangles are drawn to this frame too.
  m_current_frame = static_cast<std::int32_t>(to);
  if (!m_frames[to]) alloc_frame(m_current_frame, false);
  const std::int32_t areas = header.rect.width;
  if (log_on(log_decoder)) log.log(0, vopa::format("backbuffer items %1%", areas));
  for (std::int32_t i = 0; i < areas; ++i) {
    const vopa_abi::Rect area = in.read_rect();
    if (log_on(log_decoder))
      log.log(0, vopa::format("copy rect update: [%1%,%2%] by [%3%,%4%]", area.left, area.top, area.width,
                              area.height));
    // Each area has been read by now even if nothing is copied, which keeps the stream in step
    // when both indexes are equal or the source frame does not exist.
    if (from != to && m_frames[from]) {
      check_rect(area);
      m_frames[to]->copy_frame(area, m_frames[from].get());
    }
  }
  if (header.rect.height == 0) m_update_left = 1;  // the update ends with this rectangle
}

void decoder::handle_desktop_size(const rect_header& header) {
  vopa::errlog log(log_area);
  const std::int32_t w = header.rect.width;
  const std::int32_t h = header.rect.height;
  log.log(0, vopa::format("desktop changed size: %1%.%2%", w, h));
  if (w == m_width && h == m_height) {
    log.log(0, "sizes same - ignoring");
    return;
  }
  // The new size is checked before any state changes, while the old frames are still in place.
  check_framebuffer_size(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  // Done while the old frame 0 still exists and the old size still holds.
  hide_cursor();
  m_width = w;
  m_height = h;
  m_transport->set_framebuffer_size({w, h});
  // The old frame 0 stays referenced until its successor exists.
  vopa_abi::refc_obj<vopa_abi::image_frame_ifc> old = m_frames[0];
  for (auto& frame : m_frames) {
    if (!frame) continue;
    frame->close();
    frame.reset();
  }
  // Frame 1 is gone; later rectangles go to the new frame 0.
  m_current_frame = 0;
  // Works from m_width and m_height, so it must follow their assignment.
  update_visible_area();
  alloc_frame(0, true);
}

// The new format applies from the next rectangle on, within the same update. Once
// m_server_confirms is set, write_request_batch no longer switches m_format itself but leaves that
// to this rectangle.
void decoder::handle_pixel_format(stream_in& in) {
  m_format = read_pixel_format(in);
  m_server_confirms = true;
  vopa::errlog log(log_area);
  log.log(0, "pixel format change received:");
  log.log(0, vopa::format("        BPP         : %1%", m_format.bpp));
  log.log(0, vopa::format("        Color Depth : %1%", m_format.depth));
}

void decoder::skip_cursor(stream_in& in, const rect_header& header) {
  const std::uint64_t w = static_cast<std::uint64_t>(std::max(header.rect.width, 0));
  const std::uint64_t h = static_cast<std::uint64_t>(std::max(header.rect.height, 0));
  // Pixels, then a mask of one bit per pixel with each row padded to whole bytes. A 300 by 200
  // cursor at 16 bits takes 600 * 200 = 120000 bytes plus 38 * 200 = 7600, so 127600 in all.
  const std::uint64_t bytes =
      w * static_cast<std::uint64_t>(std::max(m_format.bpp, 0)) / 8 * h + (w + 7) / 8 * h;
  if (bytes > max_unparsed) throw vopa::exception("input above limit");
  in.require(static_cast<std::size_t>(bytes));
  in.skip(static_cast<std::size_t>(bytes));
  vopa::errlog(log_area).log(0, vopa::format("cursor too big: %1%x%2% - skipped", w, h));
}

}  // namespace jorm
