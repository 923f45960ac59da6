// The JPG rectangle codec against libjpeg-turbo's TurboJPEG interface in the
// same binary, on generated 1080p frames (desktop with text, photo-like,
// and both side by side):
// - one whole frame compressed as a JPG rectangle at level 1 (quality 60,
//   4:2:0; a rectangle this large gets its own Huffman tables) against
//   tjCompress2 at the same quality and sampling; also the same compression
//   with libjpeg's standard tables, as tjCompress2 makes it;
// - that rectangle decoded into a frame against tjDecompress2 of the same
//   image into a frame-sized buffer;
// - the frame sent as 64 x 64 JPG rectangles against tjCompress2 per tile.
// Both sides use libjpeg's fast integer DCT for compression. After the runs
// a line gives each one's median time as a ratio of its baseline's.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "frame_corpus.h"
#include "jpeg/jpeg_decoder.h"
#include "jpeg/jpeg_encoder.h"
#include "jpeg/rect_sink.h"
#include "pixels/pixel_format.h"
#include "ratio_reporter.h"
#include "startup/init.h"
#include "streams/stream_in_nb.h"
#include "streams/stream_out_nb.h"

namespace {

using jorm_test::frame;
using jorm_test::frame_kind;

constexpr int tile = 64;
constexpr int quality = 60;

const frame& corpus(frame_kind kind) {
  static std::map<frame_kind, frame> frames;
  auto at = frames.find(kind);
  if (at == frames.end()) at = frames.emplace(kind, jorm_test::make_frame(kind)).first;
  return at->second;
}

frame_kind kind_of(const benchmark::State& state) { return frame_kind(state.range(0)); }

vopa_abi::Rect whole(const frame& f) { return {0, 0, f.width, f.height}; }

// A frame the decoder draws into, as the viewer's frame would take it.
class frame_sink : public jorm::rect_sink {
 public:
  frame_sink(int w, int h) : m_width(w), m_pixels(std::size_t(w) * h * 4) {}
  void put_pixels(const vopa_abi::Rect& r, const std::uint8_t* pixels,
                  std::int32_t stride) override {
    for (int y = 0; y < r.height; ++y) {
      std::memcpy(m_pixels.data() + (std::size_t(r.top + y) * m_width + r.left) * 4,
                  pixels + std::size_t(y) * stride, std::size_t(r.width) * 4);
    }
  }
  std::uint8_t* data() { return m_pixels.data(); }

 private:
  int m_width;
  std::vector<std::uint8_t> m_pixels;
};

void jpg_compress(benchmark::State& state) {
  const frame& f = corpus(kind_of(state));
  jorm::jpeg_encoder encoder;
  const jorm::pixel_format format;
  for (auto _ : state) {
    const jorm::jpg_rect rect = encoder.prepare(f.pixels.data(), f.stride(), whole(f), 1, false, format);
    benchmark::DoNotOptimize(rect);
  }
  state.counters["bytes"] = double(encoder.image_size());
}

void jpg_compress_standard_tables(benchmark::State& state) {
  const frame& f = corpus(kind_of(state));
  jorm::jpeg_encoder encoder;
  const jorm::pixel_format format;
  for (auto _ : state) {
    encoder.compress(f.pixels.data(), f.stride(), whole(f), quality, 2, 2, false, format);
    benchmark::DoNotOptimize(encoder.image());
  }
  state.counters["bytes"] = double(encoder.image_size());
}

// TurboJPEG computes Huffman tables per image when its environment asks.
class tj_optimizing {
 public:
  explicit tj_optimizing(bool on) : m_on(on) {
    if (m_on) setenv("TJ_OPTIMIZE", "1", 1);
  }
  ~tj_optimizing() {
    if (m_on) unsetenv("TJ_OPTIMIZE");
  }

 private:
  bool m_on;
};

void tj_compress(benchmark::State& state) {
  const frame& f = corpus(kind_of(state));
  const tj_optimizing optimizing(state.range(1) != 0);
  tjhandle tj = tjInitCompress();
  unsigned long room = tjBufSize(f.width, f.height, TJSAMP_420);
  std::vector<unsigned char> out(room);
  unsigned long size = 0;
  for (auto _ : state) {
    unsigned char* at = out.data();
    size = room;
    tjCompress2(tj, f.pixels.data(), f.width, f.stride(), f.height, TJPF_BGRX, &at, &size,
                TJSAMP_420, quality, TJFLAG_FASTDCT | TJFLAG_NOREALLOC);
    benchmark::DoNotOptimize(at);
  }
  state.counters["bytes"] = double(size);
  tjDestroy(tj);
}

// The frame as one JPG payload with both header pieces, and the same
// image as one JPEG for the peer.
struct encoded_frame {
  std::string payload;
  std::vector<std::uint8_t> image;
};

const encoded_frame& encoded(frame_kind kind) {
  static std::map<frame_kind, encoded_frame> done;
  auto at = done.find(kind);
  if (at != done.end()) return at->second;
  const frame& f = corpus(kind);
  jorm::jpeg_encoder encoder;
  const jorm::pixel_format format;
  const jorm::jpg_rect rect = encoder.prepare(f.pixels.data(), f.stride(), whole(f), 1, false, format);
  jorm::stream_out_nb out;
  encoder.write(out, whole(f), rect);
  out.flush();
  encoded_frame e;
  e.payload = out.output().to_string();
  // The rectangle header of the uncompact form: four 16-bit coordinates and
  // the 32-bit encoding.
  e.payload.erase(0, 12);
  e.image.assign(encoder.image(), encoder.image() + encoder.image_size());
  return done.emplace(kind, std::move(e)).first->second;
}

void jpg_decode(benchmark::State& state) {
  const frame& f = corpus(kind_of(state));
  const encoded_frame& e = encoded(kind_of(state));
  jorm::jpeg_decoder decoder;
  frame_sink sink(f.width, f.height);
  for (auto _ : state) {
    jorm::stream_in_mem in(reinterpret_cast<const std::uint8_t*>(e.payload.data()), e.payload.size());
    decoder.decode(sink, whole(f), in);
    benchmark::DoNotOptimize(sink.data());
  }
}

void tj_decompress(benchmark::State& state) {
  const frame& f = corpus(kind_of(state));
  const encoded_frame& e = encoded(kind_of(state));
  tjhandle tj = tjInitDecompress();
  std::vector<unsigned char> pixels(std::size_t(f.width) * f.height * 4);
  for (auto _ : state) {
    tjDecompress2(tj, e.image.data(), e.image.size(), pixels.data(), f.width, f.stride(),
                  f.height, TJPF_BGRX, 0);
    benchmark::DoNotOptimize(pixels.data());
  }
  tjDestroy(tj);
}

void jpg_tiles(benchmark::State& state) {
  const frame& f = corpus(kind_of(state));
  jorm::jpeg_encoder encoder;
  const jorm::pixel_format format;
  jorm::stream_out_nb out;
  for (auto _ : state) {
    for (int y = 0; y < f.height; y += tile) {
      for (int x = 0; x < f.width; x += tile) {
        const vopa_abi::Rect r{x, y, std::min(tile, f.width - x), std::min(tile, f.height - y)};
        const jorm::jpg_rect rect = encoder.prepare(f.pixels.data(), f.stride(), r, 1, false, format);
        encoder.write(out, r, rect);
      }
    }
    out.flush();
    out.output().clear();
  }
}

void tj_tiles(benchmark::State& state) {
  const frame& f = corpus(kind_of(state));
  const tj_optimizing optimizing(state.range(1) != 0);
  tjhandle tj = tjInitCompress();
  const unsigned long room = tjBufSize(tile, tile, TJSAMP_420);
  std::vector<unsigned char> out(room);
  for (auto _ : state) {
    for (int y = 0; y < f.height; y += tile) {
      for (int x = 0; x < f.width; x += tile) {
        unsigned char* at = out.data();
        unsigned long size = room;
        const std::uint8_t* base = f.pixels.data() + std::size_t(y) * f.stride() + std::size_t(x) * 4;
        tjCompress2(tj, base, std::min(tile, f.width - x), f.stride(), std::min(tile, f.height - y),
                    TJPF_BGRX, &at, &size, TJSAMP_420, quality, TJFLAG_FASTDCT | TJFLAG_NOREALLOC);
        benchmark::DoNotOptimize(at);
      }
    }
  }
  tjDestroy(tj);
}

const std::vector<std::pair<frame_kind, std::string>> kinds = {
    {frame_kind::desktop_text, "text"}, {frame_kind::photo, "photo"}, {frame_kind::mixed, "mixed"}};

void register_all() {
  for (const auto& [kind, label] : kinds) {
    const auto k = static_cast<int>(kind);
    benchmark::RegisterBenchmark(("jpg_compress/" + label).c_str(), jpg_compress)->Arg(k)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("jpg_compress_standard_tables/" + label).c_str(), jpg_compress_standard_tables)->Arg(k)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("tj_compress/" + label).c_str(), tj_compress)->Args({k, 0})->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("tj_compress_optimized/" + label).c_str(), tj_compress)->Args({k, 1})->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("jpg_decode/" + label).c_str(), jpg_decode)->Arg(k)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("tj_decompress/" + label).c_str(), tj_decompress)->Arg(k)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("jpg_tiles/" + label).c_str(), jpg_tiles)->Arg(k)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("tj_tiles/" + label).c_str(), tj_tiles)->Args({k, 0})->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("tj_tiles_optimized/" + label).c_str(), tj_tiles)->Args({k, 1})->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The streams' buffers run on the implementation that start-up installs.
  static vopa::init runtime(nullptr);
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  register_all();
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::vector<ratio_reporter::comparison> comparisons;
  for (const auto& [kind, label] : kinds) {
    const std::string arg = "/" + std::to_string(static_cast<int>(kind));
    const std::string plain = arg + "/0", optimized = arg + "/1";
    comparisons.push_back({label + " JPG compress / tj", "jpg_compress/" + label + arg, "tj_compress/" + label + plain, ratio_reporter::by_time, 1.15});
    comparisons.push_back({label + " JPG compress / tj optimized", "jpg_compress/" + label + arg, "tj_compress_optimized/" + label + optimized, ratio_reporter::by_time, 1.15});
    comparisons.push_back({label + " standard tables / tj", "jpg_compress_standard_tables/" + label + arg, "tj_compress/" + label + plain, ratio_reporter::by_time, 1.15});
    comparisons.push_back({label + " JPG decode / tj", "jpg_decode/" + label + arg, "tj_decompress/" + label + arg, ratio_reporter::by_time, 1.25});
    comparisons.push_back({label + " 64x64 rects / tj", "jpg_tiles/" + label + arg, "tj_tiles/" + label + plain, ratio_reporter::by_time, 1.3});
    comparisons.push_back({label + " 64x64 rects / tj optimized", "jpg_tiles/" + label + arg, "tj_tiles_optimized/" + label + optimized, ratio_reporter::by_time, 1.3});
  }
  reporter.print(comparisons);
  benchmark::Shutdown();
  return 0;
}
