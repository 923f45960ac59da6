// Translating a 1080p frame from the capture format (32 bits per pixel,
// 8-bit channels) into 5-6-5 for a 16-bit viewer, against memcpy of the same
// frame's bytes in the same binary. After the runs a line gives the
// translation's speed as a share of memcpy's.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "pixels/pixel_format.h"
#include "pixels/pixel_translator.h"
#include "ratio_reporter.h"

namespace {

constexpr int width = 1920;
constexpr int height = 1080;

// A desktop-like frame: flat areas, gradients and a noisy band.
const std::vector<std::uint32_t>& frame() {
  static const std::vector<std::uint32_t> pixels = [] {
    std::vector<std::uint32_t> p(static_cast<std::size_t>(width) * height);
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        std::uint32_t v;
        if (y < 300) v = 0x3C6EB4;
        else if (y < 700) v = static_cast<std::uint32_t>((x * 255 / width) << 16 | (y % 256) << 8 | 0x80);
        else v = (noise = noise * 1103515245 + 12345) >> 8;
        p[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = v;
      }
    return p;
  }();
  return pixels;
}

jorm::pixel_format rgb565() {
  jorm::pixel_format f;
  f.bpp = 16;
  f.depth = 16;
  f.red_max = 31;
  f.red_shift = 11;
  f.green_max = 63;
  f.green_shift = 5;
  f.blue_max = 31;
  f.blue_shift = 0;
  f.compute_derived();
  return f;
}

constexpr std::int64_t frame_bytes = std::int64_t{width} * height * 4;

void translate_32_to_16(benchmark::State& state) {
  const std::vector<std::uint32_t>& in = frame();
  std::vector<std::uint16_t> out(in.size());
  jorm::pixel_translator t;
  t.init(jorm::default_pixel_format(), nullptr, rgb565(), nullptr);
  for (auto _ : state) {
    t.translate_rect(in.data(), width * 4, {0, 0, width, height}, out.data(), width * 2);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * frame_bytes);
}

void memcpy_frame(benchmark::State& state) {
  const std::vector<std::uint32_t>& in = frame();
  std::vector<std::uint32_t> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), static_cast<std::size_t>(frame_bytes));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * frame_bytes);
}

BENCHMARK(translate_32_to_16)->Unit(benchmark::kMillisecond);
BENCHMARK(memcpy_frame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({
      {"1080p frame 32 -> 16 bits / memcpy", "translate_32_to_16", "memcpy_frame",
       ratio_reporter::by_throughput, 0.25},
  });
  benchmark::Shutdown();
  return 0;
}
