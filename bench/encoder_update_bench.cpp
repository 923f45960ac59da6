// The encoder's update loop on full-change 1080p frames, run on the bench's
// thread (one encoder core): updates per second with the ZRLE 24-bit and the
// low JPEG profile (level 1), against libjpeg-turbo's compress ceiling
// (tjCompress2 of the same frames at the same quality and sampling); and one
// idle update pass (a pending request, nothing changed).
#include <turbojpeg.h>

#include <atomic>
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

void show(jorm_test::scripted_frame& f, const jorm_test::frame& src) {
  std::memcpy(&f.at(0, 0), src.pixels.data(), src.pixels.size());
}

// Each iteration shows the other frame, all of it changed, and has the
// encoder answer one request.
void full_change(benchmark::State& state, std::vector<std::int32_t> encodings, std::uint8_t level) {
  const int w = 1920, h = 1080;
  bench_encoder b(w, h, std::move(encodings));
  b.request(w, h, level);  // the first update: the whole screen
  b.transport->take();
  std::uint64_t bytes = 0;
  int i = 0;
  for (auto _ : state) {
    const jorm_test::frame& src = corpus(++i);
    jorm_test::grab_step step;
    step.paint = [&src](jorm_test::scripted_frame& f) { show(f, src); };
    step.changed = jorm::Region(vopa_abi::Rect{0, 0, w, h});
    b.driver->script(std::move(step));
    b.request(w, h, level);
    bytes += b.transport->take().size();
  }
  state.counters["bytes"] = double(bytes) / double(state.iterations());
}

void BM_UpdateZrle24(benchmark::State& state) { full_change(state, {jorm::enc_zrle}, 0); }
void BM_UpdateJpegLow(benchmark::State& state) { full_change(state, {jorm::enc_jpg, jorm::enc_zrle}, 1); }

// The ceiling: libjpeg-turbo compressing the same frames at quality 60,
// luminance 2 x 2, fast integer DCT.
void BM_TurboJpegCeiling(benchmark::State& state) {
  tjhandle tj = tjInitCompress();
  const unsigned long room = tjBufSize(1920, 1080, TJSAMP_420);
  std::vector<unsigned char> out(room);
  int i = 0;
  for (auto _ : state) {
    const jorm_test::frame& f = corpus(++i);
    unsigned char* at = out.data();
    unsigned long size = room;
    tjCompress2(tj, f.pixels.data(), f.width, f.stride(), f.height, TJPF_BGRX, &at, &size, TJSAMP_420, 60,
                TJFLAG_FASTDCT | TJFLAG_NOREALLOC);
    benchmark::DoNotOptimize(at);
  }
  tjDestroy(tj);
}

// Where the JPEG profile's time goes: the JPG compression alone of the
// same frames, as the update loop runs it (level 1), without the ZRLE trial
// that follows every JPG rectangle.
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

BENCHMARK(BM_UpdateZrle24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateJpegLow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TurboJpegCeiling)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpgCompressOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdlePass)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TenthOfAMillisecond)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  static vopa::init runtime(nullptr);
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print({
      {"ZRLE 24-bit update / tjCompress2 ceiling", "BM_UpdateZrle24", "BM_TurboJpegCeiling", ratio_reporter::by_throughput, 0},
      {"low JPEG update / tjCompress2 ceiling", "BM_UpdateJpegLow", "BM_TurboJpegCeiling", ratio_reporter::by_throughput, 0.6},
      {"JPG compression alone / tjCompress2", "BM_JpgCompressOnly", "BM_TurboJpegCeiling", ratio_reporter::by_throughput, 0},
      {"idle pass / 0.1 ms", "BM_IdlePass", "BM_TenthOfAMillisecond", ratio_reporter::by_time, 1.0},
  });
  return 0;
}
