#pragma once

#include <zlib.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "pixels/pixel_format.h"
#include "pixels/pixel_translator.h"
#include "region/region.h"
#include "streams/stream_in_nb.h"
#include "streams/stream_out_nb.h"
#include "streams/zlib_stream.h"
#include "zrle/zrle_encoder.h"
#include "zrle/zrle_reader.h"
#include "zrle_frames.h"
#include "zrle_picture.h"

namespace zrle_test {

inline jorm::pixel_format format(int bpp, int depth, bool big_endian, std::uint32_t max_r, std::uint32_t max_g,
                                 std::uint32_t max_b, std::uint32_t shift_r, std::uint32_t shift_g,
                                 std::uint32_t shift_b, bool true_colour = true) {
  jorm::pixel_format f;
  f.bpp = bpp;
  f.depth = depth;
  f.big_endian = big_endian;
  f.true_colour = true_colour;
  f.red_max = max_r;
  f.green_max = max_g;
  f.blue_max = max_b;
  f.red_shift = shift_r;
  f.green_shift = shift_g;
  f.blue_shift = shift_b;
  f.compute_derived();
  return f;
}

inline jorm::pixel_format rgb565() { return format(16, 16, false, 31, 63, 31, 11, 5, 0); }
inline jorm::pixel_format bgr233() { return format(8, 8, false, 7, 7, 3, 5, 2, 0); }

// One sharing-side connection writing ZRLE rectangles of a frame in the
// default format to a client of the given format.
struct zrle_sender {
  explicit zrle_sender(const frame& source, jorm::pixel_format client = {})
      : picture(source), client_format(client) {
    if (client.bpp == 8 || client.bpp == 16 || client.bpp == 32)
      translator.init(jorm::default_pixel_format(), nullptr, client_format, nullptr);
  }

  jorm::zrle_encoder encoder() { return {out, deflater, client_format}; }
  jorm::zrle_context context(std::uint64_t budget = 0) {
    return {translator, picture.pixels.data(), static_cast<std::int64_t>(picture.width) * 4, budget,
            out.bytes_written(), sent_exact};
  }

  jorm::zrle_result encode(const vopa_abi::Rect& rect, std::uint64_t budget = 0) {
    jorm::zrle_encoder e = encoder();
    jorm::zrle_context c = context(budget);
    return jorm::encode_zrle(e, c, rect);
  }

  // What has been written since the last call.
  std::string written() {
    out.flush();
    std::string bytes = out.output().to_string();
    out.output().clear();
    return bytes;
  }

  frame picture;
  jorm::pixel_format client_format;
  jorm::pixel_translator translator;
  jorm::stream_out_nb out;
  jorm::zlib_holder deflater;
  jorm::Region sent_exact;
};

// A bare zlib inflater, the peer's view of the deflater's blocks.
class bare_inflater {
 public:
  bare_inflater() {
    if (inflateInit(&m_z) != Z_OK) throw std::runtime_error("inflateInit");
  }
  ~bare_inflater() { inflateEnd(&m_z); }
  bare_inflater(const bare_inflater&) = delete;
  bare_inflater& operator=(const bare_inflater&) = delete;

  // Inflates one block, which must end on a sync flush.
  std::string inflate_block(const std::string& block) {
    std::string out;
    m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    m_z.avail_in = static_cast<uInt>(block.size());
    char buffer[1 << 16];
    do {
      m_z.next_out = reinterpret_cast<Bytef*>(buffer);
      m_z.avail_out = sizeof buffer;
      const int result = inflate(&m_z, Z_SYNC_FLUSH);
      if (result != Z_OK && result != Z_BUF_ERROR) throw std::runtime_error("inflate failed");
      out.append(buffer, sizeof buffer - m_z.avail_out);
    } while (m_z.avail_in > 0 || m_z.avail_out == 0);
    return out;
  }

 private:
  z_stream m_z{};
};

// A payload of the form that follows a rectangle header: the 4-byte length
// and the block.
inline std::string payload(const std::string& block) {
  std::string out(4, '\0');
  const auto n = static_cast<std::uint32_t>(block.size());
  out[0] = static_cast<char>(n >> 24);
  out[1] = static_cast<char>(n >> 16);
  out[2] = static_cast<char>(n >> 8);
  out[3] = static_cast<char>(n);
  return out + block;
}

// Reads one payload (4-byte length, not compact) into a picture; returns the
// bytes left unread.
inline std::size_t read_payload(const std::string& bytes, jorm::zlib_holder& inflater, const vopa_abi::Rect& rect,
                                const jorm::pixel_format& pf, picture& target,
                                const jorm::zrle_colour_map& colours = {}) {
  jorm::stream_in_mem in(bytes.data(), bytes.size());
  jorm::read_zrle_rect(in, inflater, rect, pf, colours, target);
  return in.require(0);
}

// A frame's pixels as the decoder draws them in the default format.
inline std::uint32_t opaque(std::uint32_t pixel) { return pixel | 0xFF000000u; }

}  // namespace zrle_test
