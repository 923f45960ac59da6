// The encoder's update loop on 1080p frames, run on the bench's thread (one
// encoder core), for changes of the whole screen, of a window (0.5 Mpx) and
// of a small area (30 kpx): updates per second and bytes per update of the
// ZRLE 24-bit and the low JPEG profile (level 1) against the encoders a
// viewer would otherwise get on the same changes (libvncserver's ZRLE at
// zlib 6 and its Tight with JPEG q60 4:2:0, and tjCompress2 at the same
// quality and sampling as the ceiling); one idle update pass (a pending
// request, nothing changed); and, after the runs, how often the foretold
// choice between JPG and ZRLE is the one the ZRLE trial makes.
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "drivers/driver_factories.h"
#include "encoder/encoder.h"
#include "fakes/encoder_transport.h"
#include "jpeg/jpeg_encoder.h"
#include "fakes/scripted_desktop_driver.h"
#include "protocol/encodings.h"
#include "frame_corpus.h"
#include "vnc_encoder_peer.h"
#include "jpeg/jpg_rect_writer.h"
#include "ratio_reporter.h"
#include "runtime/piggyback_executor.h"
#include "runtime/runtime_hooks.h"
#include "startup/init.h"
#include "streams/stream_out_nb.h"

namespace {

std::atomic<long long> g_now{1000000};
long long driven_time() { return g_now.load(); }

// An encoder over the scripted driver, its tasks run on the calling thread.
class bench_encoder {
 public:
  bench_encoder(int w, int h, std::vector<std::int32_t> encodings) {
    m_saved_clock = vopa::x_relative_time.exchange(&driven_time);
    driver = vopa::refc_obj<jorm_test::scripted_desktop_driver>(new jorm_test::scripted_desktop_driver(w, h));
    jorm::set_desktop_driver_factory(
        [d = driver](const vopa::executor&) { return vopa::refc_obj<jorm::desktop_driver>(d.get()); });
    transport = vopa::refc_obj<jorm_test::encoder_transport>(new jorm_test::encoder_transport);
    jorm::encoder_runtime runtime;
    runtime.executor = m_queue.as_executor();
    runtime.post_after = [this](long long delay, std::function<void()> job) {
      m_delayed.emplace(g_now.load() + delay, std::move(job));
    };
    enc = vopa::refc_obj<jorm::encoder>(
        new jorm::encoder(vopa::refc_obj<jorm::encoder_ifc::transport>(transport.get()), runtime));
    enc->start();
    run();
    send("RFB 003.009\n");
    send(std::string(1, '\x01'));
    send(std::string(1, '\x01'));
    jorm::stream_out_nb out;
    out.write_set_encodings(encodings.data(), static_cast<std::uint16_t>(encodings.size()));
    send_stream(out);
    transport->take();
  }
  ~bench_encoder() {
    enc->stop();
    run();
    m_delayed.clear();
    jorm::set_desktop_driver_factory({});
    vopa::x_relative_time.store(m_saved_clock);
  }

  void run() { m_queue.execute_tasks(); }
  void send(const std::string& bytes) {
    enc->received(vopa::netbuf::from_string(bytes));
    run();
  }
  void send_stream(jorm::stream_out_nb& out) {
    out.flush();
    send(out.output().to_string());
    out.output().clear();
  }
  void request(int w, int h, std::uint8_t level) {
    jorm::update_request q;
    q.incremental = true;
    q.jpeg_level = level;
    q.rect = {0, 0, w, h};
    jorm::stream_out_nb out;
    out.write_update_request(q);
    send_stream(out);
  }
  // Runs the polls that are due after ms.
  void advance(long long ms) {
    const long long until = g_now.load() + ms;
    while (!m_delayed.empty() && m_delayed.begin()->first <= until) {
      auto it = m_delayed.begin();
      g_now.store(std::max(g_now.load(), it->first));
      std::function<void()> job = std::move(it->second);
      m_delayed.erase(it);
      job();
      run();
    }
    g_now.store(std::max(g_now.load(), until));
  }

  vopa::refc_obj<jorm_test::scripted_desktop_driver> driver;
  vopa::refc_obj<jorm_test::encoder_transport> transport;
  vopa::refc_obj<jorm::encoder> enc;

 private:
  class queue : public vopa::piggyback_executor {
   protected:
    void wake_up() override {}
  };
  long long (*m_saved_clock)() = nullptr;
  queue m_queue;
  std::multimap<long long, std::function<void()>> m_delayed;
};

const jorm_test::frame& corpus(int i) {
  static const jorm_test::frame frames[2] = {jorm_test::make_frame(jorm_test::frame_kind::mixed),
                                             jorm_test::make_frame(jorm_test::frame_kind::desktop_text)};
  return frames[i & 1];
}

constexpr int screen_w = 1920, screen_h = 1080;

// The changes of the corpus: the whole screen, a window of about 0.5 Mpx and
// a small area of 30 kpx, each across text and picture in the mixed frame.
enum change { full_screen, window, small };
constexpr const char* change_names[] = {"full", "window", "small"};
vopa_abi::Rect change_rect(std::int64_t c) {
  switch (c) {
    case window:
      return {560, 240, 800, 600};
    case small:
      return {860, 470, 200, 150};
    default:
      return {0, 0, screen_w, screen_h};
  }
}

// Bytes per update of each benchmark; they do not depend on timing.
std::map<std::string, double>& bytes_of() {
  static std::map<std::string, double> bytes;
  return bytes;
}
// Iterations alternate between the two frames of the corpus: the mean of
// each frame's bytes, whatever the number of iterations.
struct update_bytes {
  std::uint64_t bytes[2] = {0, 0};
  std::uint64_t updates[2] = {0, 0};
  void add(int i, std::uint64_t n) {
    bytes[i & 1] += n;
    ++updates[i & 1];
  }
  double per_update() const {
    double sum = 0;
    int kinds = 0;
    for (int k = 0; k < 2; ++k)
      if (updates[k] > 0) {
        sum += double(bytes[k]) / double(updates[k]);
        ++kinds;
      }
    return kinds ? sum / kinds : 0.0;
  }
};

void keep_bytes(benchmark::State& state, const std::string& name, const update_bytes& bytes) {
  const double per_update = bytes.per_update();
  state.counters["bytes"] = per_update;
  bytes_of()[name + "/" + std::to_string(state.range(0))] = per_update;
}

void show(jorm_test::scripted_frame& f, const jorm_test::frame& src, const vopa_abi::Rect& r) {
  for (int y = r.top; y < r.top + r.height; ++y)
    std::memcpy(&f.at(r.left, y), src.pixels.data() + std::size_t(y) * src.stride() + std::size_t(r.left) * 4,
                std::size_t(r.width) * 4);
}

// Each iteration shows the other frame in the changed area and has the
// encoder answer one request.
void update_loop(benchmark::State& state, const char* name, std::vector<std::int32_t> encodings, std::uint8_t level) {
  const vopa_abi::Rect area = change_rect(state.range(0));
  bench_encoder b(screen_w, screen_h, std::move(encodings));
  b.request(screen_w, screen_h, level);  // the first update: the whole screen
  b.transport->take();
  update_bytes bytes;
  int i = 0;
  for (auto _ : state) {
    const jorm_test::frame& src = corpus(++i);
    jorm_test::grab_step step;
    step.paint = [&src, area](jorm_test::scripted_frame& f) { show(f, src, area); };
    step.changed = jorm::Region(area);
    b.driver->script(std::move(step));
    b.request(screen_w, screen_h, level);
    bytes.add(i, b.transport->take().size());
  }
  keep_bytes(state, name, bytes);
  state.SetLabel(change_names[state.range(0)]);
}

void BM_UpdateZrle24(benchmark::State& state) { update_loop(state, "BM_UpdateZrle24", {jorm::enc_zrle}, 0); }
void BM_UpdateJpegLow(benchmark::State& state) {
  update_loop(state, "BM_UpdateJpegLow", {jorm::enc_jpg, jorm::enc_zrle}, 1);
}

// The standard encoders a viewer would otherwise get, on the same changes of
// the same frames: libvncserver's ZRLE (zlib 6) and Tight (JPEG q60 4:2:0),
// one client connection each.
void vnc_peer(benchmark::State& state, const char* name, bench_peer::vnc_encoder_peer::encoder kind) {
  const vopa_abi::Rect area = change_rect(state.range(0));
  jorm_test::frame screen = corpus(0);
  bench_peer::vnc_encoder_peer peer(screen_w, screen_h, reinterpret_cast<std::uint32_t*>(screen.pixels.data()), kind);
  peer.send(0, 0, screen_w, screen_h);
  update_bytes bytes;
  int i = 0;
  for (auto _ : state) {
    const jorm_test::frame& src = corpus(++i);
    for (int y = area.top; y < area.top + area.height; ++y)
      std::memcpy(screen.row(y) + area.left, src.pixels.data() + std::size_t(y) * src.stride() + std::size_t(area.left) * 4,
                  std::size_t(area.width) * 4);
    bytes.add(i, static_cast<std::uint64_t>(peer.send(area.left, area.top, area.width, area.height)));
  }
  keep_bytes(state, name, bytes);
  state.SetLabel(change_names[state.range(0)]);
}
void BM_VncZrle(benchmark::State& state) { vnc_peer(state, "BM_VncZrle", bench_peer::vnc_encoder_peer::encoder::zrle); }
void BM_VncTight(benchmark::State& state) {
  vnc_peer(state, "BM_VncTight", bench_peer::vnc_encoder_peer::encoder::tight);
}

// The ceiling: libjpeg-turbo compressing the same areas at quality 60,
// luminance 2 x 2, fast integer DCT.
void BM_TurboJpegCeiling(benchmark::State& state) {
  const vopa_abi::Rect area = change_rect(state.range(0));
  tjhandle tj = tjInitCompress();
  const unsigned long room = tjBufSize(screen_w, screen_h, TJSAMP_420);
  std::vector<unsigned char> out(room);
  update_bytes bytes;
  int i = 0;
  for (auto _ : state) {
    const jorm_test::frame& f = corpus(++i);
    unsigned char* at = out.data();
    unsigned long size = room;
    tjCompress2(tj, f.pixels.data() + std::size_t(area.top) * f.stride() + std::size_t(area.left) * 4, area.width,
                f.stride(), area.height, TJPF_BGRX, &at, &size, TJSAMP_420, 60, TJFLAG_FASTDCT | TJFLAG_NOREALLOC);
    bytes.add(i, size);
    benchmark::DoNotOptimize(at);
  }
  tjDestroy(tj);
  keep_bytes(state, "BM_TurboJpegCeiling", bytes);
  state.SetLabel(change_names[state.range(0)]);
}

// Where the JPEG profile's time goes: the JPG compression alone of the
// same frames, as the update loop runs it (level 1).
void BM_JpgCompressOnly(benchmark::State& state) {
  jorm::jpeg_encoder jpeg;
  const jorm::pixel_format format;
  int i = 0;
  for (auto _ : state) {
    const jorm_test::frame& f = corpus(++i);
    const jorm::jpg_rect r = jpeg.prepare(f.pixels.data(), f.stride(), {0, 0, f.width, f.height}, 1, false, format);
    benchmark::DoNotOptimize(r);
  }
}

// One pass over a pending request while nothing changed: grab, analysis,
// the decision to wait, the next poll posted.
void BM_IdlePass(benchmark::State& state) {
  const int w = 1920, h = 1080;
  bench_encoder b(w, h, {jorm::enc_zrle, jorm::enc_back_buffer});
  b.request(w, h, 0);
  b.transport->take();
  b.request(w, h, 0);
  for (auto _ : state) b.advance(50);
  if (!b.transport->peek().empty()) state.SkipWithError("an idle pass sent something");
}

// The idle pass's goal as a benchmark of its own: exactly 0.1 ms an
// iteration, whatever the machine's load.
void BM_TenthOfAMillisecond(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(0.0001);
}

void print_bytes() {
  std::printf("\n%-44s %12s %12s %8s\n", "bytes per update", "ours", "baseline", "ratio");
  for (int c = 0; c < 3; ++c) {
    const std::string arg = "/" + std::to_string(c);
    const double zrle = bytes_of()["BM_UpdateZrle24" + arg], vnc_zrle = bytes_of()["BM_VncZrle" + arg];
    const double jpeg = bytes_of()["BM_UpdateJpegLow" + arg], tight = bytes_of()["BM_VncTight" + arg];
    std::printf("%-44s %12.0f %12.0f %8.3f\n", ("ZRLE / libvncserver ZRLE, " + std::string(change_names[c])).c_str(),
                zrle, vnc_zrle, vnc_zrle > 0 ? zrle / vnc_zrle : 0.0);
    std::printf("%-44s %12.0f %12.0f %8.3f%s\n", ("JPEG profile / Tight, " + std::string(change_names[c])).c_str(),
                jpeg, tight, tight > 0 ? jpeg / tight : 0.0,
                c == full_screen ? (tight > 0 && jpeg <= tight ? "  (goal <= 1.00)" : "  (goal <= 1.00, missed)") : "");
  }
}

// The agreement corpus: text, anti-aliased text, photo, mixed, a scrolled
// page and a panned picture (video-like), each cut into the whole screen,
// windows, strips and a grid of small areas.
std::vector<jorm_test::frame> agreement_frames() {
  using jorm_test::frame_kind;
  std::vector<jorm_test::frame> frames{jorm_test::make_frame(frame_kind::desktop_text),
                                       jorm_test::make_frame(frame_kind::photo),
                                       jorm_test::make_frame(frame_kind::mixed)};
  const auto moved = [](const jorm_test::frame& from, int dx, int dy) {
    jorm_test::frame f = from;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x)
        f.row(y)[x] = reinterpret_cast<const std::uint32_t*>(from.pixels.data())[std::size_t((y + dy) % f.height) * f.width +
                                                                                 std::size_t((x + dx) % f.width)];
    return f;
  };
  frames.push_back(moved(frames[0], 0, 40));
  frames.push_back(moved(frames[1], 13, 0));
  // Anti-aliased text: each channel the mean of a pixel and its right and
  // lower neighbours, which gives the glyphs' edges many shades.
  jorm_test::frame smooth = frames[0];
  for (int y = 0; y + 1 < smooth.height; ++y)
    for (int x = 0; x + 1 < smooth.width; ++x) {
      const std::uint32_t* src = reinterpret_cast<const std::uint32_t*>(frames[0].pixels.data());
      const std::uint32_t a = src[std::size_t(y) * smooth.width + x], b = src[std::size_t(y) * smooth.width + x + 1],
                          c = src[std::size_t(y + 1) * smooth.width + x];
      std::uint32_t out = 0;
      for (int shift = 0; shift < 24; shift += 8)
        out |= ((((a >> shift) & 255) * 2 + ((b >> shift) & 255) + ((c >> shift) & 255)) / 4) << shift;
      smooth.row(y)[x] = out;
    }
  frames.push_back(std::move(smooth));
  return frames;
}

std::vector<vopa_abi::Rect> agreement_rects() {
  std::vector<vopa_abi::Rect> rects{{0, 0, screen_w, screen_h}, {560, 240, 800, 600}, {100, 100, 800, 600},
                                    {1100, 400, 800, 600},      {0, 500, screen_w, 64}, {0, 0, 960, 64},
                                    {300, 332, 400, 16},        {40, 40, 64, 64}};
  for (int y = 0; y + 150 <= screen_h; y += 270)
    for (int x = 0; x + 200 <= screen_w; x += 320) rects.push_back({x, y, 200, 150});
  return rects;
}

int colours_of(const jorm_test::frame& f, const vopa_abi::Rect& r, int most) {
  std::vector<std::uint32_t> seen;
  for (int y = r.top; y < r.top + r.height; ++y)
    for (int x = r.left; x < r.left + r.width; ++x) {
      const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(f.pixels.data())[std::size_t(y) * f.width + x];
      if (std::find(seen.begin(), seen.end(), p) == seen.end()) {
        seen.push_back(p);
        if (int(seen.size()) > most) return int(seen.size());
      }
    }
  return int(seen.size());
}

// How often the foretold choice between JPG and ZRLE is the trial's, over
// the agreement corpus on one connection's deflater.
void print_agreement() {
  jorm::stream_out_nb out;
  jorm::zlib_holder deflater;
  const jorm::pixel_format format;
  jorm::pixel_translator translator;
  translator.init(format, nullptr, format, nullptr);
  jorm::zrle_bands bands;
  jorm::jpeg_encoder jpeg;
  jorm::Region sent;
  int rects = 0, agreed = 0, trials = 0, few_colours_lost = 0, as_zrle = 0;
  const bool dump = std::getenv("ENCODER_BENCH_DUMP") != nullptr;
  for (const jorm_test::frame& f : agreement_frames()) {
    for (const vopa_abi::Rect& r : agreement_rects()) {
      jorm::zrle_encoder zrle{out, deflater, format, &bands};
      jorm::zrle_context context{translator, f.pixels.data(), f.stride(), 0, out.bytes_written(), sent};
      const jorm::jpg_rect prepared = jpeg.prepare(f.pixels.data(), f.stride(), r, 1, false, format);
      const std::uint64_t limit = prepared.jpeg_bytes() * 2;
      const jorm::zrle_verdict verdict = jorm::predict_jpg_or_zrle(zrle, context, r, limit, bands);
      jorm::encode_zrle_tiles(zrle, context, r, bands);
      const jorm::zrle_tile_summary summary = bands.summary();
      std::uint32_t word = static_cast<std::uint32_t>(limit);
      const std::uint64_t before = out.bytes_written();
      jorm::try_zrle_bands(zrle, context, r, bands, word);
      const bool trial_zrle = word == 1;
      if (!trial_zrle) jpeg.write(out, r, prepared);
      const bool predicted = verdict == jorm::zrle_verdict::zrle || (verdict == jorm::zrle_verdict::trial && trial_zrle);
      ++rects;
      if (predicted == trial_zrle) ++agreed;
      if (verdict == jorm::zrle_verdict::trial) ++trials;
      if (trial_zrle) ++as_zrle;
      if (trial_zrle && !predicted && colours_of(f, r, jorm::zrle_few_colours) <= jorm::zrle_few_colours)
        ++few_colours_lost;
      if (dump)
        std::fprintf(stderr, "rect %d %d %d %d tiles %llu raw %llu colours %d J %llu Z %llu verdict %d trial %d\n",
                     r.left, r.top, r.width, r.height, (unsigned long long)summary.bytes,
                     (unsigned long long)summary.raw_bytes, summary.most_colours,
                     (unsigned long long)prepared.jpeg_bytes(),
                     (unsigned long long)(trial_zrle ? out.bytes_written() - before : 0), int(verdict), trial_zrle);
      out.flush();
      out.output().clear();
    }
  }
  const double share = double(agreed) / double(rects);
  std::printf("\nforetold JPG/ZRLE choice = trial's: %d of %d rectangles, %.1f %% (goal >= 98 %%%s); "
              "trials run %d; sent as ZRLE %d; few-colour ZRLE rectangles sent as JPG: %d (goal 0)\n",
              agreed, rects, 100 * share, share >= 0.98 ? "" : ", missed", trials, as_zrle, few_colours_lost);
}

BENCHMARK(BM_UpdateZrle24)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_UpdateJpegLow)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_VncZrle)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_VncTight)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TurboJpegCeiling)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_JpgCompressOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IdlePass)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TenthOfAMillisecond)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  static vopa::init runtime(nullptr);
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Goals: the JPEG profile at Tight's pace on full screens (half of it on
  // small changes), ZRLE at libvncserver's ZRLE pace on every change.
  constexpr double jpeg_goal[] = {1.0, 0, 0.5};
  std::vector<ratio_reporter::comparison> comparisons;
  for (int c = 0; c < 3; ++c) {
    const std::string arg = "/" + std::to_string(c), name = change_names[c];
    comparisons.push_back({"ZRLE update / libvncserver ZRLE, " + name, "BM_UpdateZrle24" + arg, "BM_VncZrle" + arg,
                           ratio_reporter::by_throughput, 1.0});
    comparisons.push_back({"JPEG profile update / Tight, " + name, "BM_UpdateJpegLow" + arg, "BM_VncTight" + arg,
                           ratio_reporter::by_throughput, jpeg_goal[c]});
    comparisons.push_back({"JPEG profile update / tjCompress2, " + name, "BM_UpdateJpegLow" + arg,
                           "BM_TurboJpegCeiling" + arg, ratio_reporter::by_throughput, 0});
  }
  comparisons.push_back({"JPG compression alone / tjCompress2", "BM_JpgCompressOnly", "BM_TurboJpegCeiling/0",
                         ratio_reporter::by_throughput, 0});
  comparisons.push_back({"idle pass / 0.1 ms", "BM_IdlePass", "BM_TenthOfAMillisecond", ratio_reporter::by_time, 1.0});
  reporter.print(comparisons);
  print_bytes();
  print_agreement();
  return 0;
}
