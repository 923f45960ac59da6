// A peer's ZRLE rectangle: the decoder's reader either draws tiles that lie
// inside the rectangle, or fails with vopa::exception, or waits for more
// bytes (jorm::incomplete) without drawing anything.
//
// Input: a format byte (one of the formats below), the rectangle's width and
// height (2 bytes each, up to 300), a mode byte, then the bytes. Mode bit 0
// is the stream's compact flag; with bit 1 the fuzzer deflates the bytes
// itself into one block, so tile bytes reach the tile reader; otherwise they
// are the payload as it arrives (length and block).
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/exception.h"
#include "pixels/pixel_format.h"
#include "streams/incomplete.h"
#include "streams/stream_in_nb.h"
#include "support/fuzz/fuzz_runtime.h"
#include "zrle/zrle_reader.h"

namespace {

jorm::pixel_format format_of(std::uint8_t selector) {
  jorm::pixel_format f;
  switch (selector % 6) {
    case 1:  // big-endian 3-byte pixels
      f.big_endian = true;
      break;
    case 2:  // 4-byte pixels
      f.red_shift = 24;
      f.green_shift = 16;
      break;
    case 3:  // 5-6-5
      f.bpp = f.depth = 16;
      f.red_max = f.blue_max = 31;
      f.green_max = 63;
      f.red_shift = 11;
      f.green_shift = 5;
      break;
    case 4:  // 3-3-2
      f.bpp = f.depth = 8;
      f.red_max = f.green_max = 7;
      f.blue_max = 3;
      f.red_shift = 5;
      f.green_shift = 2;
      break;
    case 5:  // colour-mapped
      f.bpp = f.depth = 8;
      f.true_colour = false;
      break;
    default:
      break;
  }
  f.compute_derived();
  return f;
}

// Aborts on any drawing outside the rectangle or any stride that does not
// fit the pixels given.
class bounded_target : public jorm::zrle_draw_target {
 public:
  explicit bounded_target(const vopa_abi::Rect& rect) : m_rect(rect) {}
  void fill_rect(const vopa_abi::Rect& r, std::uint32_t) override { check(r); }
  void put_pixels(const vopa_abi::Rect& r, const std::uint32_t* pixels, int stride) override {
    check(r);
    if (stride < r.width * 4 || r.width * r.height > 64 * 64) std::abort();
    volatile std::uint32_t sum = 0;
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) sum = sum + pixels[y * (stride / 4) + x];
    ++drawn;
  }
  int drawn = 0;

 private:
  void check(const vopa_abi::Rect& r) const {
    if (r.width <= 0 || r.height <= 0 || r.width > 64 || r.height > 64 || r.left < m_rect.left ||
        r.top < m_rect.top || r.left + r.width > m_rect.left + m_rect.width ||
        r.top + r.height > m_rect.top + m_rect.height)
      std::abort();
  }
  vopa_abi::Rect m_rect;
};

std::string deflated_payload(const std::uint8_t* data, std::size_t size, bool compact) {
  z_stream z{};
  deflateInit(&z, Z_DEFAULT_COMPRESSION);
  std::string block(deflateBound(&z, size) + 64, '\0');
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(block.data());
  z.avail_out = static_cast<uInt>(block.size());
  deflate(&z, Z_SYNC_FLUSH);
  block.resize(block.size() - z.avail_out);
  deflateEnd(&z);
  const auto n = static_cast<std::uint32_t>(block.size());
  std::string length;
  if (compact) {
    length = {static_cast<char>(0xE0), static_cast<char>(n >> 24), static_cast<char>(n >> 16),
              static_cast<char>(n >> 8), static_cast<char>(n)};
  } else {
    length = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
              static_cast<char>(n)};
  }
  return length + block;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const jorm::pixel_format format = format_of(data[0]);
  const int width = ((data[1] << 8) | data[2]) % 301;
  const int height = ((data[3] << 8) | data[4]) % 301;
  const bool compact = (data[5] & 1) != 0;
  const bool deflate_here = (data[5] & 2) != 0;
  const std::string bytes = deflate_here ? deflated_payload(data + 6, size - 6, compact)
                                         : std::string(reinterpret_cast<const char*>(data + 6), size - 6);
  const vopa_abi::Rect rect{3, 5, width, height};
  jorm::zrle_colour_map colours{};
  for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = {static_cast<std::uint16_t>(i * 257), 0, 0xFFFF};

  jorm::stream_in_mem in(bytes.data(), bytes.size());
  in.set_compact(compact);
  jorm::zlib_holder inflater;
  bounded_target target(rect);
  try {
    jorm::read_zrle_rect(in, inflater, rect, format, colours, target);
  } catch (const jorm::incomplete&) {
    // Waiting for the rest of the block: nothing may have been drawn, and a
    // block deflated here is always whole.
    if (target.drawn != 0 || deflate_here) std::abort();
  } catch (const vopa::exception&) {
    // Refused.
  }
  return 0;
}
