// Frames: allocation through the transport, the end of an update and the
// presentation record through which the main program reports a shown frame.
#include <algorithm>
#include <atomic>

#include "core/log_switches.h"
#include "decoder/decoder.h"
#include "log/errlog.h"
#include "runtime/time_base.h"

namespace jorm {

namespace {

constexpr long long backoff_step_ms = 100;
constexpr std::int32_t max_backoff = 10;

}  // namespace

// One present call's completion record: measures how long the main program
// took to start rendering the frame and to be done with it, and counts the
// frame off once.
class decoder::frame_presented final : public vopa_abi::image_frame_presented {
 public:
  explicit frame_presented(decoder* owner) : m_decoder(owner), m_time(vopa::relative_time()) {}

  std::int32_t add_ref() override {
    m_refs.fetch_add(1);
    return 0;
  }
  std::int32_t release() override {
    if (m_refs.fetch_sub(1) == 1) destroy();
    return 0;
  }
  // The main program starts rendering the frame.
  std::int32_t presented() override {
    if (m_started.exchange(true)) return 0;
    const long long now = vopa::relative_time();
    const long long waited = now - m_time.exchange(now);
    m_decoder->post_add_stat(stat_render_times, waited);
    return 0;
  }

 private:
  ~frame_presented() = default;

  void destroy() {
    const long long since = vopa::relative_time() - m_time.load();
    m_decoder->post_add_stat(m_started.load() ? stat_present_times : stat_render_times, since);
    delete this;
  }

  std::atomic<int> m_refs{0};
  vopa::refc_obj<decoder> m_decoder;
  std::atomic<long long> m_time;
  std::atomic<bool> m_started{false};
};

void decoder::post_add_stat(decoder_stats stat, std::int64_t value) {
  post_task([this, stat, value] { add_stat(stat, value); });
}

vopa_abi::image_frame_ifc& decoder::current_frame() { return *m_frames[m_current_frame].get(); }

void decoder::alloc_frame(std::int32_t index, bool with_input) {
  vopa_abi::input_event_ifc* input = with_input ? get_input_proxy() : nullptr;
  vopa_abi::refc_obj<vopa_abi::image_frame_ifc> frame =
      m_transport->alloc_frame({m_width, m_height}, index, input);
  m_frames[index] = frame;
  vopa_abi::image_frame_ifc* f = frame.get_or_null();
  if (index == 0 && with_input) m_frame_is_old = f && f->version() < 4;
  if (f && f->version() >= 3) {
    f->set_display_flag(false);
    if (index == 0) m_local_cursor = false;
  }
}

void decoder::finish_update() {
  set_proto_state(state_message);
  if (log_on(log_decoder)) vopa::errlog("jorm_decoder").log(0, "done");
  const long long now = vopa::relative_time();
  add_stat(stat_update_times, now - m_update_start);
  m_last_update_end = now;
  show_cursor();
  if (m_update_same_cursor) {
    // Nothing new to show: ask again later, a little later each time.
    m_backoff = std::min(m_backoff + 1, max_backoff);
    schedule_request(m_backoff * backoff_step_ms);
    return;
  }
  m_backoff = 0;
  ++m_frames_awaiting;
  present_frame();
}

void decoder::present_frame() {
  vopa_abi::image_frame_ifc& frame = current_frame();
  vopa_abi::refc_obj<vopa_abi::image_frame_presented> done(new frame_presented(this));
  frame.present(done.get());
}

}  // namespace jorm
