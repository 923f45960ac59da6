// The X11 capture against memory: a full 1080p read into the frame against a
// memcpy of one frame, a grab of ten damaged rectangles (its median time, and
// against one bare round trip to the server), and the poll mode's tile
// compare against one cold read of a frame. On a private Xvfb.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "capture/tile_compare.h"
#include "capture/x11_desktop_driver.h"
#include "context/context_fixture.h"
#include "ratio_reporter.h"
#include "support/wait_until.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Four bytes a pixel make 1920 * 1080 * 4 = 8,294,400 bytes. The cast on the first factor has the
// whole product computed in std::size_t.
constexpr std::size_t kFrameBytes = std::size_t(kWidth) * kHeight * 4;

// Points at a local of main, which sets it before the benchmarks run and clears it afterwards. The
// benchmarks dereference it without a check.
x11_test::running_context* g_context = nullptr;

void BM_FullGrabIntoFrame(benchmark::State& state) {
  x11::context& x = *g_context->x;
  // The frame gets a connection of its own to the same display. The root window id used below
  // comes from the context's connection, which works because window ids are valid across the whole
  // server.
  x11::x11_desktop_frame frame(std::make_shared<x11::connection>(g_context->x->display_name()), kWidth, kHeight, true);
  for (auto _ : state) {
    frame.image()->get_image(x.x().root(), 0, 0, kWidth, kHeight);
    benchmark::DoNotOptimize(frame.image()->data());
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

void BM_MemcpyFrame(benchmark::State& state) {
  // Filling both vectors writes to every page, so the first-touch page faults happen here and not
  // in the timed loop.
  std::vector<unsigned char> from(kFrameBytes, 1), to(kFrameBytes, 2);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    benchmark::DoNotOptimize(to.data());
    // Makes the compiler assume that the copied bytes are read, so it cannot drop a copy that the
    // next one overwrites.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

// Ten rectangles drawn by another client, then the grab that reads them;
// only the grab is timed.
void BM_GrabTenDamagedRects(benchmark::State& state) {
  x11_test::running_context& c = *g_context;
  x11::x11_desktop_driver driver(c.x);
  jorm::encoder_settings s;
  s.desktop_driver = 2;
  driver.set_settings(s);
  driver.restart();
  // The first grab after the restart is made here, so whatever it costs stays out of the samples.
  driver.grab(1000, nullptr);

  // Raised by the event handler and polled by this function, hence atomic. It is declared before
  // the handler's registration, which captures it by reference, and so is destroyed after it.
  std::atomic<int> notified{0};
  auto counting = c.x->loop().on_extension_event(x11::extension::damage, XCB_DAMAGE_NOTIFY,
                                                 [&](const xcb_generic_event_t&) { ++notified; });
  qor_test::xcb_connection_handle painter = c.server.connect();
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(painter.get())).data;
  const xcb_gcontext_t gc = xcb_generate_id(painter.get());
  xcb_create_gc(painter.get(), gc, screen->root, 0, nullptr);
  uint32_t colour = 0;
  for (auto _ : state) {
    // Taken before anything is drawn, so that a notification arriving while the painter is still
    // busy counts too.
    const int before = notified.load();
    colour = (colour + 0x010203) & 0xffffff;
    xcb_change_gc(painter.get(), gc, XCB_GC_FOREGROUND, &colour);
    for (int i = 0; i < 10; ++i) {
      // The rectangles run from (100, 100) to (1630, 820), and the last ends at (1694, 868),
      // inside the screen. Steps of 170 and 80 are larger than the 64 x 48 size, so no two touch.
      const xcb_rectangle_t r{static_cast<int16_t>(100 + i * 170), static_cast<int16_t>(100 + i * 80), 64, 48};
      xcb_poly_fill_rectangle(painter.get(), screen->root, gc, 1, &r);
    }
    // The server handles one client's requests in order, so this reply means that the ten fills
    // are done. It also flushes them out of the painter's buffer. The caller owns the reply and
    // frees it.
    std::free(xcb_get_input_focus_reply(painter.get(), xcb_get_input_focus(painter.get()), nullptr));
    // One new notification is enough to go on, not ten. The check of the update after the grab is
    // what tells whether damage was seen.
    qor_test::wait_until([&] { return notified.load() != before; }, std::chrono::seconds(10));

    const auto start = std::chrono::steady_clock::now();
    auto frame = driver.grab(1000, nullptr);
    const auto end = std::chrono::steady_clock::now();
    // The benchmark is registered with UseManualTime, so this value is the iteration's time, and
    // the painting and waiting around it are left out.
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    jorm::change_tracker::update u;
    frame->get_update(u, jorm::Region(vopa_abi::Rect{0, 0, kWidth, kHeight}));
    if (u.changed.is_empty()) state.SkipWithError("the grab saw no damage");
  }
}

void BM_RoundTrip(benchmark::State& state) {
  // The loop times the same request and reply that the grab benchmark uses to wait for its
  // painter, with nothing else around it.
  x11::connection own(g_context->x->display_name());
  for (auto _ : state)
    std::free(xcb_get_input_focus_reply(own.get(), xcb_get_input_focus(own.get()), nullptr));
}

// Enough frames that each is cold when its turn comes again.
constexpr int kColdFrames = 8;

void BM_PollCompare(benchmark::State& state) {
  // Both sides hold the same bytes, so no difference can cut a compare short. The sixteen frames
  // come to about 133 MB, walked in turn so that caches have to give up a pair before its next
  // use.
  std::vector<std::vector<unsigned char>> fresh(kColdFrames, std::vector<unsigned char>(kFrameBytes, 7));
  std::vector<std::vector<unsigned char>> frames(kColdFrames, std::vector<unsigned char>(kFrameBytes, 7));
  int i = 0;
  for (auto _ : state) {
    const jorm::Region changed =
        x11::compare_tiles(fresh[i].data(), kWidth * 4, frames[i].data(), kWidth * 4, kWidth, kHeight);
    benchmark::DoNotOptimize(changed.is_empty());
    i = (i + 1) % kColdFrames;
  }
}

void BM_ColdReadFrame(benchmark::State& state) {
  std::vector<std::vector<unsigned char>> frames(kColdFrames, std::vector<unsigned char>(kFrameBytes, 7));
  int i = 0;
  for (auto _ : state) {
    const auto* words = reinterpret_cast<const uint64_t*>(frames[i].data());
    uint64_t sum = 0;
    // Eight bytes divide the frame evenly into 1,036,800 words, so no tail is left unread.
    for (std::size_t k = 0; k < kFrameBytes / 8; ++k) sum += words[k];
    // Without a use of the sum the compiler could remove the whole read loop.
    benchmark::DoNotOptimize(sum);
    i = (i + 1) % kColdFrames;
  }
}

// main refers to these benchmarks by name in strings, so a rename here has to be made there too.
BENCHMARK(BM_FullGrabIntoFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrabTenDamagedRects)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollCompare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColdReadFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  // Built only after the arguments were accepted, so a bad command line returns without setting up
  // a context.
  x11_test::running_context context({kWidth, kHeight, {}});
  g_context = &context;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({{"full 1080p grab / memcpy of a frame", "BM_FullGrabIntoFrame", "BM_MemcpyFrame",
                   ratio_reporter::by_time, 2.0},
                  {"ten damaged rects / one round trip", "BM_GrabTenDamagedRects", "BM_RoundTrip",
                   ratio_reporter::by_time, 0},
                  {"poll compare / cold read of a frame", "BM_PollCompare", "BM_ColdReadFrame",
                   ratio_reporter::by_time, 2.0}});
  const auto& times = reporter.times();
  // The entry is missing when the benchmark did not run, and then the line is left out. Its times
  // are in microseconds, so 150 prints as 0.150 ms.
  const auto ten = times.find("BM_GrabTenDamagedRects");
  if (ten != times.end())
    std::printf("ten damaged rects per grab, median %.3f ms (goal <= 0.20)\n", ten->second / 1000.0);
  g_context = nullptr;
  return 0;
}
