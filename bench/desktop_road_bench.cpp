// The desktop plug-in's whole road against the codec alone, on a private
// 1080p Xvfb whose whole screen changes without pause (two test pictures in
// turn, up to 60 a second).
//
// The road: the relay stand-in as a process on loopback, a desk and a
// client console as processes; the client shares the Xvfb through its
// encoder proxy process, the desk views it in a lossless profile (ZRLE,
// full colour) into frames in memory. Its rate is the desk viewer's decoded
// pixels a second (its statistics, printed once a second) in full screens.
// The baseline: the encoder and the decoder linked directly in this
// process, the encoder capturing the same Xvfb, the decoder drawing into
// memory frames, in the same profile, at the same measure. Goal: the road
// at least 0.7 of the baseline's full frames a second. While one side runs
// the other is still (the road's connections held at the relay).
//
// And the time from the desk's `view` (the client consenting as soon as it
// is asked) to the first snapshot of the desk that is the client's screen
// pixel for pixel, against the direct pair's time from its start to its
// first full frame. Goal: under 1 s on loopback. A fresh session each time,
// timed once the desktop plug-in is linked on both sides and its sockets take
// requests (2 s after their start for an administrator); the snapshot's own
// time (a PNG of the screen) is part of the figure.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "capture/x11_desktop_driver.h"
#include "context/x_context.h"
#include "ends/loopback_pair.h"
#include "ratio_reporter.h"
#include "startup/init.h"
#include "tools/console/desktop_session_fixture.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kScreenPixels = double(kWidth) * kHeight;
// Statistics lines (one a second, over the last two seconds) let pass after
// a start before one is taken.
constexpr int kWarmUpLines = 3;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "desktop_road_bench: %s\n", what.c_str());
  std::exit(1);
}

// The road as the desktop tests have it, at 1080p.
class road final : public console_test::desktop_session {
 public:
  road() : desktop_session(kWidth, kHeight) {}
  void TestBody() override {}

  // Meets, views with control; fails the program otherwise.
  void open() {
    paint(1);
    if (!meet()) fail("the desk and the client did not meet");
    if (!start_view(m_view)) fail("the view did not start");
  }
  // The road's connections held at the relay, or read again.
  void hold(bool held) {
    for (const char* side : {"desk", "client"})
      relay.command(std::string(held ? "pause " : "resume ") + code + " " + side);
  }
  // The next statistics line's decoded pixels a second.
  double next_pixels_per_second() {
    const int before = count_statistics();
    const std::optional<console_test::console_line> line = desk->wait_for(
        [&](const console_test::console_line& l) { return l.is_cb("view_statistics") && l.field("view") == m_view; },
        before + 1, 10s);
    if (!line) fail("no statistics from the desk:\n" + desk->transcript());
    return std::atof(line->field("statistics.zrle_pix").c_str());
  }
  // Sends `view` and answers the client's request; the time until the
  // desk's first snapshot that is the client's screen.
  clock_type::duration view_to_first_full_frame() {
    paint(1);
    if (!meet()) fail("the desk and the client did not meet");
    // The plug-in is loaded and linked on both sides first: that is the
    // session's start, not the view's.
    for (console_test::console_process* side : {desk.get(), client.get()}) {
      const bool linked = qor_test::wait_until(
          [&] {
            const std::optional<console_test::console_line> states = ask(*side, "plugins", "plugins");
            return states && states->field("plugins.desktop.status") == "connected";
          },
          60s);
      if (!linked) fail("the desktop plug-in was not linked:\n" + side->transcript());
    }
    // A socket takes view requests 400 ms after its start, 2 s when the peer
    // is an administrator (as a peer running as root is): also the start's.
    std::this_thread::sleep_for(2500ms);
    const std::vector<std::uint32_t> real = root_pixels();
    const std::string file = desk_home.temp_of("desk") + "/first.png";
    const auto start = clock_type::now();
    if (!start_view(m_view)) fail("the view did not start");
    for (;;) {
      const std::optional<console_test::console_line> saved = reply(*desk, "snapshot " + file, "snapshot_saved");
      if (saved && saved->json.c_get("snapshot_saved")) {
        const std::optional<std::vector<std::uint32_t>> shown = file_pixels(file);
        if (shown && difference(*shown, real).empty()) return clock_type::now() - start;
      }
      if (clock_type::now() - start > 60s) fail("no full frame within a minute:\n" + desk->transcript());
    }
  }
  void paint_picture(int seed) { paint(seed); }
  std::vector<std::uint32_t> screen_pixels() { return root_pixels(); }
  // Stops the session and waits for both sides' end.
  void stop() {
    hold(false);
    desk->send("stop");
    desk->wait_exit(30s);
    client->wait_exit(30s);
  }
  void use_as_display() { screen.make_default(); }
  const std::string& display() const { return screen.display(); }

 private:
  int count_statistics() const {
    return desk->count([&](const console_test::console_line& l) {
      return l.is_cb("view_statistics") && l.field("view") == m_view;
    });
  }
  std::string m_view;
};

// Changes the whole screen, two pictures in turn, up to 60 a second, while
// it lives.
class painter {
 public:
  explicit painter(road& screen) : m_thread([this, &screen] {
    for (int seed = 1; !m_stop; seed = 3 - seed) {
      const auto next = clock_type::now() + 1s / 60;
      screen.paint_picture(seed);
      std::this_thread::sleep_until(next);
    }
  }) {}
  ~painter() {
    m_stop = true;
    m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

road* g_road = nullptr;

// One second of the road per iteration: the time a full screen took.
void BM_RoadFullFrames(benchmark::State& state) {
  road& r = *g_road;
  r.hold(false);
  {
    painter changes(r);
    for (int i = 0; i < kWarmUpLines; ++i) r.next_pixels_per_second();
    for (auto _ : state) {
      const double pixels = r.next_pixels_per_second();
      state.SetIterationTime(pixels > 0 ? kScreenPixels / pixels : 10.0);
      state.counters["fps"] = pixels / kScreenPixels;
    }
  }
  r.hold(true);
}

// The same screen through the encoder and the decoder of this process.
void BM_DirectFullFrames(benchmark::State& state) {
  road& r = *g_road;
  x11::bind_desktop_driver();
  ends_test::loopback_pair::setup wanted;
  wanted.profile = "ZRLE_24";
  ends_test::loopback_pair pair(wanted);
  std::atomic<bool> stop{false};
  // The frames shown at once, as the desk's memory frames report.
  std::thread shower([&] {
    while (!stop) {
      for (int index : {0, 1})
        if (jorm_test::memory_frame* f = pair.viewer().frame(index)) f->finish_presents();
      std::this_thread::sleep_for(1ms);
    }
  });
  {
    painter changes(r);
    const auto per_second = [&] {
      std::this_thread::sleep_for(1s);
      std::map<std::string, std::int32_t> statistics;
      pair.decoder().read_statistics(statistics);
      return double(statistics["zrle_pix"]);
    };
    for (int i = 0; i < kWarmUpLines; ++i) per_second();
    for (auto _ : state) {
      const double pixels = per_second();
      state.SetIterationTime(pixels > 0 ? kScreenPixels / pixels : 10.0);
      state.counters["fps"] = pixels / kScreenPixels;
    }
  }
  stop = true;
  shower.join();
}

// A fresh session each time.
void BM_ViewToFirstFullFrame(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto fresh = std::make_unique<road>();
    state.ResumeTiming();
    const double seconds = std::chrono::duration<double>(fresh->view_to_first_full_frame()).count();
    state.SetIterationTime(seconds);
    state.counters["ms"] = seconds * 1000;
    state.PauseTiming();
    fresh->stop();
    fresh.reset();
    state.ResumeTiming();
  }
}

// The direct pair's start to its first full frame on a still screen.
void BM_DirectFirstFullFrame(benchmark::State& state) {
  road& r = *g_road;
  r.paint_picture(1);
  const std::vector<std::uint32_t> real = r.screen_pixels();
  x11::bind_desktop_driver();
  for (auto _ : state) {
    ends_test::loopback_pair::setup wanted;
    wanted.profile = "ZRLE_24";
    const auto start = clock_type::now();
    ends_test::loopback_pair pair(wanted);
    const bool shown = pair.run_until([&] {
      jorm_test::memory_frame* f = pair.viewer().frame(0);
      if (!f) return false;
      for (int y = 0; y < kHeight; y += 7)
        for (int x = 0; x < kWidth; x += 5)
          if ((f->pixel(x, y) & 0xffffff) != real[static_cast<std::size_t>(y) * kWidth + x]) return false;
      return true;
    });
    if (!shown) fail("the direct pair showed no full frame");
    state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - start).count());
  }
}

BENCHMARK(BM_RoadFullFrames)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectFullFrames)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewToFirstFullFrame)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectFirstFullFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The direct pair runs the codec in this process, on its runtime.
  static vopa::init runtime(nullptr);
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  // The road for the rate benchmarks, viewing from the start; the direct
  // pair captures the same server through this process's X context.
  road shared;
  g_road = &shared;
  shared.open();
  shared.hold(true);
  shared.use_as_display();
  auto x = std::make_shared<x11::context>(shared.display());
  x11::set_current_context(x);
  std::thread loop([&] { x->loop().run(); });

  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({{"road full frames / direct", "BM_RoadFullFrames", "BM_DirectFullFrames",
                   ratio_reporter::by_throughput, 0.7},
                  {"view to first frame / direct", "BM_ViewToFirstFullFrame", "BM_DirectFirstFullFrame",
                   ratio_reporter::by_time, 0}});
  const auto& times = reporter.times();
  if (const auto first = times.find("BM_ViewToFirstFullFrame"); first != times.end())
    std::printf("view to first full frame: %.0f ms (goal < 1000 ms)\n", first->second);

  x->loop().stop();
  loop.join();
  x11::set_current_context(nullptr);
  shared.stop();
  g_road = nullptr;
  benchmark::Shutdown();
  return 0;
}
