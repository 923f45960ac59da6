// ZRLE encoding of whole 1080p frames (desktop with text, photo-like, mixed)
// against libvncserver's own ZRLE encoder at zlib's default level, driven in
// this process: its server screen, one client record and its ZRLE rectangle
// writer, the bytes read off a loopback socket. Each side keeps one deflater
// across iterations, as a connection does. Goals: at least 0.8x its speed,
// at most 1.05x its bytes.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "pixels/pixel_translator.h"
#include "ratio_reporter.h"
#include "region/region.h"
#include "startup/init.h"
#include "streams/stream_out_nb.h"
#include "vnc_zrle_peer.h"
#include "zrle/zrle_encoder.h"
#include "zrle_frames.h"

namespace {

using zrle_test::frame;
using zrle_test::frame_kind;

constexpr int width = 1920, height = 1080;
constexpr frame_kind kinds[] = {frame_kind::desktop, frame_kind::photo, frame_kind::mixed};

const frame& corpus(frame_kind kind) {
  static std::map<frame_kind, frame> frames;
  auto found = frames.find(kind);
  if (found == frames.end()) found = frames.emplace(kind, zrle_test::make_frame(kind, width, height)).first;
  return found->second;
}

// One of our connections: translator, output stream, deflater.
struct our_side {
  explicit our_side(const frame& f) : picture(f) {
    translator.init(jorm::default_pixel_format(), nullptr, client, nullptr);
  }

  // The whole frame, in as many rectangles as the 4 MiB limit needs; the
  // compressed bytes.
  std::size_t encode_frame() {
    std::size_t bytes = 0;
    for (int y = 0; y < height;) {
      jorm::zrle_encoder encoder{out, deflater, client};
      jorm::zrle_context context{translator, picture.pixels.data(), width * 4, 0, out.bytes_written(), sent};
      const jorm::zrle_result result = jorm::encode_zrle(encoder, context, {0, y, width, height - y});
      bytes += static_cast<std::size_t>(result.data.size());
      y += result.encoded.height;
    }
    return bytes;
  }

  const frame& picture;
  jorm::pixel_format client;
  jorm::pixel_translator translator;
  jorm::stream_out_nb out;
  jorm::zlib_holder deflater;
  jorm::Region sent;
};

void BM_ZrleOurs(benchmark::State& state) {
  const frame& f = corpus(kinds[state.range(0)]);
  our_side ours(f);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = ours.encode_frame();
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetLabel(zrle_test::name_of(kinds[state.range(0)]));
}

void BM_ZrleLibvncserver(benchmark::State& state) {
  const frame& f = corpus(kinds[state.range(0)]);
  zrle_test::vnc_zrle_peer theirs(width, height, f.pixels.data());
  std::size_t bytes = 0;
  for (auto _ : state) bytes = theirs.encode(0, 0, width, height).size() - 16;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetLabel(zrle_test::name_of(kinds[state.range(0)]));
}

BENCHMARK(BM_ZrleOurs)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZrleLibvncserver)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Compressed bytes of each frame on a fresh connection of either side; they
// do not depend on timing, so one run tells.
void print_sizes() {
  std::printf("\n%-40s %-10s %8s\n", "ours / baseline, first frame", "of", "ratio");
  for (frame_kind kind : kinds) {
    const frame& f = corpus(kind);
    our_side ours(f);
    const std::size_t our_bytes = ours.encode_frame();
    zrle_test::vnc_zrle_peer theirs(width, height, f.pixels.data());
    const std::string sent = theirs.encode(0, 0, width, height);
    const double ratio = static_cast<double>(our_bytes) / static_cast<double>(sent.size() - 16);
    std::printf("%-40s %-10s %8.3f  (goal <= 1.05%s; %zu / %zu bytes; their zlib header %02x %02x)\n",
                (std::string("ZRLE bytes, ") + zrle_test::name_of(kind)).c_str(), "bytes", ratio,
                ratio <= 1.05 ? "" : ", missed", our_bytes, sent.size() - 16,
                static_cast<unsigned char>(sent[16]), static_cast<unsigned char>(sent[17]));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Buffers run on the implementation that start-up installs.
  static vopa::init runtime(nullptr);
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::vector<ratio_reporter::comparison> comparisons;
  for (int i = 0; i < 3; ++i) {
    const std::string arg = "/" + std::to_string(i);
    comparisons.push_back({std::string("ZRLE encode speed, ") + zrle_test::name_of(kinds[i]), "BM_ZrleOurs" + arg,
                           "BM_ZrleLibvncserver" + arg, ratio_reporter::by_throughput, 0.8});
  }
  reporter.print(comparisons);
  print_sizes();
  return 0;
}
