// The viewer's ZRLE decoding of a recorded session against libvncclient's,
// the reference viewer, on the same bytes: the sharer's half of a session
// of two 1080p updates (desktop with text, photo-like, mixed), each one ZRLE
// rectangle of the whole screen written by libvncserver. Each iteration is
// a session on a fresh connection, timed from the end of ServerInit (the
// handshakes are not what is compared; ours waits 20 ms before its first
// request to a server that has not confirmed a pixel format): our decoder is
// handed the updates in 64 KiB pieces, as a socket delivers them (and,
// apart, in one piece, which leaves out the cost of rectangles that wait
// for the rest of their bytes), on an executor this thread drives;
// libvncclient reads them from a loopback socket fed by a thread of its
// own. Our decoder draws into a plain frame in memory that, like
// libvncclient's framebuffer, does no more than store the pixels (the
// tests' memory frame checks and counts every call, which would be timed
// with it). Goal: at least 0.8x libvncclient's speed.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "decoder/decoder.h"
#include "ends/recording_server.h"
#include "ends/vnc_viewer.h"
#include "ends/zrle_recording.h"
#include "fakes/split_pipe.h"
#include "ratio_reporter.h"
#include "runtime/manual_executor.h"
#include "startup/init.h"

namespace {

using zrle_test::frame;
using zrle_test::frame_kind;

constexpr int width = 1920, height = 1080;
constexpr frame_kind kinds[] = {frame_kind::desktop, frame_kind::photo, frame_kind::mixed};

const ends_test::zrle_recording& session(frame_kind kind) {
  static std::map<frame_kind, ends_test::zrle_recording> sessions;
  auto found = sessions.find(kind);
  if (found == sessions.end()) {
    const frame first = zrle_test::make_frame(kind, width, height, 29);
    const frame second = zrle_test::make_frame(kind, width, height, 31);
    found = sessions.emplace(kind, ends_test::record_zrle_session({&first, &second})).first;
  }
  return found->second;
}

// A frame that only stores pixels, allocated without clearing (as
// libvncclient's malloc'ed framebuffer); it counts presents.
class plain_frame final : public vopa_abi::image_frame_ifc {
 public:
  plain_frame(std::int32_t width, std::int32_t height)
      : m_width(width), m_pixels(new std::uint32_t[static_cast<std::size_t>(width) * height]) {}

  int presents() const { return m_presents; }

  std::int32_t add_ref() override { return ++m_refs; }
  std::int32_t release() override {
    const int left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  std::int32_t version() override { return interface_version; }
  std::int32_t close() override { return 0; }
  std::int32_t fill_rect(const vopa_abi::Rect& r, std::uint32_t pixel) override {
    for (std::int32_t y = r.top; y < r.top + r.height; ++y) std::fill_n(row(y) + r.left, r.width, pixel);
    return 0;
  }
  std::int32_t put_pixels(const vopa_abi::Rect& r, const std::uint8_t* pixels, std::int32_t stride) override {
    for (std::int32_t y = 0; y < r.height; ++y)
      std::memcpy(row(r.top + y) + r.left, pixels + static_cast<std::size_t>(y) * stride,
                  static_cast<std::size_t>(r.width) * 4);
    return 0;
  }
  std::int32_t copy_rect(const vopa_abi::Rect&, const vopa_abi::Point&) override { return 1; }
  std::int32_t copy_frame(const vopa_abi::Rect&, vopa_abi::image_frame_ifc*) override { return 1; }
  std::int32_t present_simple() override { return present(nullptr); }
  std::uint8_t* get_buffer() override { return reinterpret_cast<std::uint8_t*>(m_pixels.get()); }
  std::int32_t read_pixels(const vopa_abi::Rect&, std::uint8_t*, std::int32_t) override { return 1; }
  std::int32_t set_display_flag(bool) override { return 0; }
  std::int32_t set_cursor(const vopa_abi::Size&, const vopa_abi::Point&, const void*) override { return 0; }
  // The record goes back at once, as shown.
  std::int32_t present(vopa_abi::image_frame_presented* done) override {
    ++m_presents;
    if (done != nullptr) {
      done->add_ref();
      done->presented();
      done->release();
    }
    return 0;
  }

 private:
  std::uint32_t* row(std::int32_t y) { return m_pixels.get() + static_cast<std::size_t>(y) * m_width; }

  std::int32_t m_width;
  std::unique_ptr<std::uint32_t[]> m_pixels;
  std::atomic<int> m_refs{0};
  int m_presents = 0;
};

// A decoder's transport that drops what is sent and reported and hands out
// plain frames.
class frame_transport final : public jorm::decoder::transport {
 public:
  plain_frame* frame() const { return m_frame.get_or_null(); }

  void send(const vopa::netbuf&) override {}
  void close() override {}
  void record(const vopa::netbuf&) override {}
  vopa_abi::refc_obj<vopa_abi::image_frame_ifc> alloc_frame(const vopa_abi::Size& size, std::int32_t index,
                                                            vopa_abi::input_event_ifc*) override {
    vopa_abi::refc_obj<plain_frame> made(new plain_frame(size.width, size.height));
    if (index == 0) m_frame = made;
    return vopa_abi::refc_obj<vopa_abi::image_frame_ifc>(made.get_or_null());
  }
  vopa_abi::refc_obj<vopa_abi::image_frame_ifc> reserved() override { return {}; }
  void set_state(std::int32_t) override {}
  void set_visible_area(const vopa_abi::Rect&) override {}
  void set_framebuffer_size(const vopa_abi::Size&) override {}
  void set_black_screen(bool) override {}
  void set_desktop_driver(std::int32_t) override {}
  void set_server_name(const std::string&) override {}
  void set_keyboard_flags(bool, bool, bool) override {}
  void set_clipboard_enabled(bool) override {}
  void set_control_enabled(bool) override {}
  void fullscreen_event() override {}

 private:
  vopa_abi::refc_obj<plain_frame> m_frame;
};

void BM_ZrleDecodeOurs(benchmark::State& state) {
  const ends_test::zrle_recording& recording = session(kinds[state.range(0)]);
  const std::string handshake = recording.bytes.substr(0, recording.handshake_size);
  const std::string updates = recording.bytes.substr(recording.handshake_size);
  const std::size_t piece = state.range(1) > 0 ? static_cast<std::size_t>(state.range(1)) << 10 : updates.size();
  for (auto _ : state) {
    state.PauseTiming();
    auto executor = std::make_unique<vopa_test::manual_executor>();
    vopa::refc_obj<frame_transport> transport(new frame_transport);
    vopa::refc_obj<jorm::decoder> decoder(
        new jorm::decoder(vopa::refc_obj<jorm::decoder::transport>(transport), executor->as_executor()));
    decoder->post_pixel_request("ZRLE_24");
    const auto deliver = [&](const vopa::netbuf& bytes) {
      decoder->received(bytes);
      executor->execute_tasks();
    };
    deliver(vopa::netbuf::from_string(handshake));
    state.ResumeTiming();

    jorm_test::split_pipe(deliver, {piece}).send(updates);

    state.PauseTiming();
    const plain_frame* shown = transport->frame();
    if (shown == nullptr || shown->presents() != recording.updates) {
      state.SkipWithError("our decoder did not show every update");
      break;
    }
    decoder->stop();
    executor->execute_tasks();
    decoder = {};
    executor.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(updates.size()));
}

void BM_ZrleDecodeLibvncclient(benchmark::State& state) {
  const ends_test::zrle_recording& recording = session(kinds[state.range(0)]);
  ends_test::vnc_viewer::settings settings;
  settings.red_high = true;  // the recording's pixel format
  for (auto _ : state) {
    state.PauseTiming();
    {
      ends_test::recording_server server(recording.bytes);
      ends_test::vnc_viewer viewer(server.port(), settings);  // through ServerInit
      state.ResumeTiming();
      const bool shown =
          viewer.run_until([&] { return viewer.updates() == recording.updates; }, std::chrono::seconds(60));
      state.PauseTiming();
      if (!shown) {
        state.SkipWithError("libvncclient did not show every update");
        break;
      }
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(recording.bytes.size() - recording.handshake_size));
}

// Arguments: the session's kind, the piece size in KiB (0: one piece).
BENCHMARK(BM_ZrleDecodeOurs)->ArgsProduct({{0, 1, 2}, {64, 0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZrleDecodeLibvncclient)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Buffers run on the implementation that start-up installs.
  static vopa::init runtime(nullptr);
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  for (frame_kind kind : kinds) session(kind);  // recorded before any timing
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::vector<ratio_reporter::comparison> comparisons;
  for (int i = 0; i < 3; ++i) {
    const std::string arg = "/" + std::to_string(i);
    comparisons.push_back({std::string("ZRLE decode speed, ") + zrle_test::name_of(kinds[i]),
                           "BM_ZrleDecodeOurs" + arg + "/64", "BM_ZrleDecodeLibvncclient" + arg,
                           ratio_reporter::by_throughput, 0.8});
  }
  for (int i = 0; i < 3; ++i) {
    const std::string arg = "/" + std::to_string(i);
    comparisons.push_back({std::string("  in one piece, ") + zrle_test::name_of(kinds[i]),
                           "BM_ZrleDecodeOurs" + arg + "/0", "BM_ZrleDecodeLibvncclient" + arg,
                           ratio_reporter::by_throughput, 0});
  }
  reporter.print(comparisons);
  return 0;
}
