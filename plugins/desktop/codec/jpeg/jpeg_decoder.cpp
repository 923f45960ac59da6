#include "jpeg/jpeg_decoder.h"

#include <algorithm>

#include <jerror.h>

#include "base/exception.h"
#include "jpeg/jpg_payload.h"
#include "jpeg/rect_sink.h"
#include "log/errlog.h"
#include "streams/stream_in.h"

namespace jorm {
namespace {

constexpr const char* decode_failed = "JPEG decode failed";
constexpr const char* bad_offset = "JPEG decode failed - invalid header offset";
constexpr const char* bad_size = "JPEG decode failed - invalid rectangle dimensions";
constexpr const char* too_long = "JPEG decode failed - payload larger than its rectangle";

// libjpeg's own allocations per image; what a frame-sized image needs is far
// below, and a hostile header cannot make it reach for more.
constexpr long max_libjpeg_memory = 64L << 20;
constexpr std::uint32_t batch_rows = 16;
// Room for the header pieces on top of the pixels.
constexpr std::uint64_t header_room = 64 * 1024;

using source = jpeg_decoder::piece_source;

source& source_of(j_decompress_ptr info) { return *reinterpret_cast<source*>(info->src); }

void start_source(j_decompress_ptr) {}

boolean fill_source(j_decompress_ptr info) {
  source& s = source_of(info);
  while (s.next < 3 && s.length[s.next] == 0) ++s.next;
  // Asking past the declared bytes: the image is cut short.
  if (s.next == 3) ERREXIT(info, JERR_INPUT_EOF);
  s.manager.next_input_byte = s.piece[s.next];
  s.manager.bytes_in_buffer = s.length[s.next];
  ++s.next;
  return TRUE;
}

void skip_source(j_decompress_ptr info, long count) {
  source& s = source_of(info);
  if (count <= 0) return;
  auto left = static_cast<std::size_t>(count);
  while (left > s.manager.bytes_in_buffer) {
    left -= s.manager.bytes_in_buffer;
    s.manager.bytes_in_buffer = 0;
    fill_source(info);
  }
  s.manager.next_input_byte += left;
  s.manager.bytes_in_buffer -= left;
}

void end_source(j_decompress_ptr) {}

static_assert(offsetof(source, manager) == 0);

std::uint32_t side(std::int32_t v) { return v < 0 ? 0 : static_cast<std::uint32_t>(v); }

// Reads the bytes of a piece sent with this rectangle into slot; they must
// all have arrived before the slot grows.
void read_piece_bytes(stream_in& in, mem_buf& slot, std::uint64_t& budget) {
  const std::uint32_t length = in.read_compact_u32();
  if (length > budget) throw vopa::exception(too_long);
  budget -= length;
  in.require(length, true);
  slot.resize(length);
  if (length != 0) in.read_bytes(slot.data(), length);
}

// The piece used for this rectangle: read into the single or the cached
// slot, or the cached one as it is.
mem_buf& read_jpeg_piece(jpg_payload::piece_mode mode, stream_in& in, mem_buf& cached,
                         mem_buf& single, std::uint64_t& budget) {
  switch (mode) {
    case jpg_payload::single:
      read_piece_bytes(in, single, budget);
      return single;
    case jpg_payload::cache:
      read_piece_bytes(in, cached, budget);
      return cached;
    default:
      return cached;
  }
}

bool offset_fits(std::uint64_t offset, const mem_buf& piece) {
  return offset >= 2 && offset + 4 <= piece.size();
}

}  // namespace

jpeg_decoder::jpeg_decoder() {
  m_info.err = m_trap.install();
  if (JORM_JPEG_FAILED(m_trap)) throw vopa::exception(decode_failed);
  jpeg_create_decompress(&m_info);
  m_info.mem->max_memory_to_use = max_libjpeg_memory;
  m_source.manager.init_source = start_source;
  m_source.manager.fill_input_buffer = fill_source;
  m_source.manager.skip_input_data = skip_source;
  m_source.manager.resync_to_restart = jpeg_resync_to_restart;
  m_source.manager.term_source = end_source;
  m_info.src = &m_source.manager;
}

jpeg_decoder::~jpeg_decoder() { jpeg_destroy_decompress(&m_info); }

void jpeg_decoder::decode(rect_sink& frame, const vopa_abi::Rect& r, stream_in& in) {
  const std::uint32_t width = side(r.width);
  const std::uint32_t height = side(r.height);
  // A rectangle's payload is never larger than its raw pixels plus headers;
  // a longer one is refused before its bytes are awaited.
  std::uint64_t budget = std::uint64_t{width} * height * 4 + header_room;

  const std::uint8_t flags = in.read_u8();
  const auto first_mode = jpg_payload::first_mode(flags);
  mem_buf& first = read_jpeg_piece(first_mode, in, m_first_cached, m_first_single, budget);
  if (first_mode != jpg_payload::use_cached) {
    const std::uint32_t offset = in.read_compact_u32();
    if (!offset_fits(offset, first)) throw vopa::exception(bad_offset);
    m_header_offset = offset;
  }
  mem_buf& second = read_jpeg_piece(jpg_payload::second_mode(flags), in, m_second_cached,
                                    m_second_single, budget);
  const std::uint32_t data_length = in.read_compact_u32();
  if (data_length > budget) throw vopa::exception(too_long);
  in.require(data_length, true);

  if (m_header_offset == 0) {
    vopa::errlog("jpeg").log(0, "decode failed - missing header");
    in.skip(data_length);
    return;
  }
  // The offset may have come with another piece than the one in use.
  if (!offset_fits(m_header_offset, first)) {
    in.skip(data_length);
    throw vopa::exception(bad_offset);
  }
  std::uint8_t* size_field = first.data() + m_header_offset;
  size_field[0] = static_cast<std::uint8_t>(height >> 8);
  size_field[1] = static_cast<std::uint8_t>(height);
  size_field[2] = static_cast<std::uint8_t>(width >> 8);
  size_field[3] = static_cast<std::uint8_t>(width);

  m_source.piece[0] = first.data();
  m_source.length[0] = first.size();
  m_source.piece[1] = second.data();
  m_source.length[1] = second.size();
  m_source.piece[2] = in.read_position();
  m_source.length[2] = data_length;
  m_source.next = 0;
  m_source.manager.next_input_byte = nullptr;
  m_source.manager.bytes_in_buffer = 0;

  const char* failure = nullptr;
  try {
    failure = decompress(frame, r, width, height);
  } catch (...) {
    // The frame or the row buffer threw between two calls into libjpeg.
    jpeg_abort_decompress(&m_info);
    in.skip(data_length);
    throw;
  }
  // Whatever of the scan data libjpeg left unread belongs to this payload.
  in.skip(data_length);
  if (failure != nullptr) {
    vopa::errlog("jpeg").log(1, m_trap.message);
    throw vopa::exception(failure);
  }
}

const char* jpeg_decoder::decompress(rect_sink& frame, const vopa_abi::Rect& r,
                                     std::uint32_t width, std::uint32_t height) {
  if (JORM_JPEG_FAILED(m_trap)) {
    jpeg_abort_decompress(&m_info);
    return decode_failed;
  }
  jpeg_read_header(&m_info, TRUE);
  // Compared before jpeg_start_decompress sizes its buffers by the header.
  if (m_info.image_width != width || m_info.image_height != height) {
    jpeg_abort_decompress(&m_info);
    return bad_size;
  }
  m_info.out_color_space = JCS_EXT_BGRX;
  jpeg_start_decompress(&m_info);
  if (m_info.output_width != width || m_info.output_height != height) {
    jpeg_abort_decompress(&m_info);
    return bad_size;
  }
  const std::uint32_t stride = width * 4;
  // Sized only once the image is known to be the rectangle's.
  if (m_rows.size() < std::uint64_t{stride} * batch_rows) m_rows.resize(std::uint64_t{stride} * batch_rows);
  JSAMPROW rows[batch_rows];
  for (std::uint32_t i = 0; i < batch_rows; ++i) rows[i] = m_rows.data() + std::size_t{i} * stride;
  while (m_info.output_scanline < height) {
    const std::uint32_t top = m_info.output_scanline;
    const std::uint32_t batch = std::min(batch_rows, height - top);
    while (m_info.output_scanline < top + batch) {
      jpeg_read_scanlines(&m_info, rows + (m_info.output_scanline - top),
                          top + batch - m_info.output_scanline);
    }
    frame.put_pixels({r.left, r.top + static_cast<std::int32_t>(top),
                      static_cast<std::int32_t>(width), static_cast<std::int32_t>(batch)},
                     m_rows.data(), static_cast<std::int32_t>(stride));
  }
  jpeg_finish_decompress(&m_info);
  return nullptr;
}

}  // namespace jorm
