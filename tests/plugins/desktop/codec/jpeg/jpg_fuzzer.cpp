// JPG payloads from a peer: the first two bytes give the rectangle's width
// and height (up to 128), the third bit 0 the compact form, the rest is the
// stream of payloads that one decoder reads, rectangle after rectangle.
// Decoding either draws inside the rectangle, waits for more bytes, or
// fails with a vopa::exception; the bytes whole and the same bytes arriving
// piece by piece give the same outcome.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "jpeg/jpeg_decoder.h"
#include "jpeg/rect_sink.h"
#include "streams/incomplete.h"
#include "streams/stream_in_nb.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"

namespace {

constexpr int most_rectangles = 6;

class checked_frame : public jorm::rect_sink {
 public:
  checked_frame(int w, int h) : m_width(w), m_height(h), m_pixels(std::size_t(w) * h * 4) {}

  void put_pixels(const vopa_abi::Rect& r, const std::uint8_t* pixels,
                  std::int32_t stride) override {
    if (r.left < 0 || r.top < 0 || r.width <= 0 || r.height <= 0 || r.left + r.width > m_width ||
        r.top + r.height > m_height || stride < r.width * 4)
      std::abort();
    for (int y = 0; y < r.height; ++y) {
      for (int x = 0; x < r.width * 4; ++x) {
        m_pixels[(std::size_t(r.top + y) * m_width + r.left) * 4 + x] =
            pixels[std::size_t(y) * stride + x];
      }
    }
  }
  const std::vector<std::uint8_t>& pixels() const { return m_pixels; }

 private:
  int m_width;
  int m_height;
  std::vector<std::uint8_t> m_pixels;
};

struct outcome {
  int decoded = 0;
  std::string failure;
  std::vector<std::uint8_t> pixels;
  std::string left;
  // One decoder per run, as one connection.
  std::shared_ptr<jorm::jpeg_decoder> decoder;
  std::shared_ptr<checked_frame> frame;

  bool operator==(const outcome& o) const {
    return decoded == o.decoded && failure == o.failure && pixels == o.pixels && left == o.left;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const vopa_abi::Rect rect{0, 0, data[0] % 129, data[1] % 129};
  const bool compact = (data[2] & 1) != 0;

  auto take = [&](std::string& buffer, outcome& out) {
    if (!out.decoder) {
      out.decoder = std::make_shared<jorm::jpeg_decoder>();
      out.frame = std::make_shared<checked_frame>(rect.width, rect.height);
    }
    while (out.decoded < most_rectangles && !buffer.empty()) {
      jorm::stream_in_mem in(buffer.data(), buffer.size());
      in.set_compact(compact);
      try {
        out.decoder->decode(*out.frame, rect, in);
      } catch (const jorm::incomplete&) {
        return true;
      } catch (const vopa::exception& e) {
        out.failure = e.what();
        out.pixels = out.frame->pixels();
        return false;
      }
      buffer.erase(0, static_cast<std::size_t>(in.read_position() -
                                               reinterpret_cast<const std::uint8_t*>(buffer.data())));
      ++out.decoded;
      out.pixels = out.frame->pixels();
    }
    return out.decoded < most_rectangles;
  };
  const auto [whole, pieces] = qor::fuzz::whole_and_in_pieces<outcome>(data + 3, size - 3, take);
  if (!(whole == pieces)) std::abort();
  return 0;
}
