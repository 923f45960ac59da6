// One update pass: grab, fold the frame's news into the encoder's state,
// decide whether anything is due for the viewer's pending request, and write
// the update. Passes are paced by the viewer's requests, queued input, the
// executor thread's processor load and the driver.
#include <memory>

#include "base/exception.h"
#include "base/fmt.h"
#include "core/log_switches.h"
#include "encoder/encoder.h"
#include "log/errlog.h"
#include "runtime/time_base.h"

namespace jorm {

namespace {

constexpr const char* log_area = "jorm_encoder";
constexpr int grab_wait_ms = 1000;
constexpr long long slow_grab_ms = 101;
constexpr int slow_grabs_reported = 5;
constexpr long long idle_poll_ms = 50;
constexpr long long busy_backoff_ms = 50;

void debug(const std::string& text) {
  if (log_on(log_encoder)) vopa::errlog(log_area).log(0, text);
}

}  // namespace

void encoder::update_task() {
  try {
    send_update();
  } catch (const vopa::exception& e) {
    vopa::errlog(log_area).log(0, vopa::format("error %1%", e.what()));
    do_stop();
  } catch (...) {
    vopa::errlog(log_area).log(0, "unknwon error");
    do_stop();
  }
}

void encoder::schedule_update() {
  if (m_update_scheduled) return;
  if (m_thread_monitor) {
    double system_load = 0, user_load = 0;
    m_thread_monitor->sample(system_load, user_load, false);
    const bool busy = m_hardware_threads < 2 ? system_load + user_load > 0.45 : system_load > 0.5;
    if (busy) {
      post_after(busy_backoff_ms, [this] { schedule_update(); });
      return;
    }
  }
  check_user_active();
  m_update_scheduled = true;
  post([this] { update_task(); });
}

void encoder::retry_update(long long delay_ms) {
  m_update_scheduled = true;
  if (delay_ms <= 0)
    post([this] { update_task(); });
  else
    post_after(delay_ms, [this] { update_task(); });
}

vopa::refc_obj<desktop_frame> encoder::grab_frame(const vopa_abi::Rect& wanted, bool& retried) {
  retried = false;
  vopa::refc_obj<desktop_frame> frame;
  const long long start = vopa::relative_time();
  try {
    frame = m_driver->grab(grab_wait_ms, &wanted);
  } catch (const desktop_frame::grab_error& e) {
    m_grab_meter.add(vopa::relative_time() - start);
    if (e.delay == 0) throw vopa::exception("grab error");
    debug(vopa::format("delay: %1%", e.delay));
    retry_update(e.delay);
    retried = true;
    return frame;
  }
  const long long took = vopa::relative_time() - start;
  m_grab_meter.add(took);
  if (took >= slow_grab_ms) {
    ++m_slow_grabs;
    if (m_slow_grabs < slow_grabs_reported)
      vopa::errlog(log_area).log(0, vopa::format("slow grab: %1%ms", took));
    else if (m_slow_grabs == slow_grabs_reported)
      m_driver->grab_is_slow();
  } else {
    m_slow_grabs = 0;
  }
  return frame;
}

void encoder::send_update() {
  m_update_scheduled = false;
  if (!m_driver) return;
  // Input first: a pass never runs while received batches wait.
  if (m_pending_batches.load() > 0) {
    retry_update(0);
    return;
  }

  // Input handling flushes what it writes, so what this pass writes is
  // what its flush sends.
  const std::uint64_t pass_start = bytes_written();
  update_plan plan;
  plan.wanted = m_requested.bounding_rect();
  debug(vopa::format("rgn valid: %1%", plan.wanted.width >= 0 && plan.wanted.height >= 0));

  bool retried = false;
  vopa::refc_obj<desktop_frame> frame = grab_frame(plan.wanted, retried);
  if (retried) return;
  const long long analysis_start = vopa::relative_time();

  if (m_clear_encoders) {
    m_clear_encoders = false;
    m_options_word |= update_options_reset;
    vopa::errlog(log_area).log(0, "clear encoders");
    if (m_deflater) m_deflater->reset();
  }

  desktop_frame* f = frame.get_or_null();
  if (f && f->capture_mode != m_capture_mode) {
    m_capture_mode = f->capture_mode;
    m_options_word |= update_options_driver;
    if (m_transport) m_transport->desktop_driver_up(m_capture_mode);
  }

  // Output written ahead of the update (clipboard, colour map) goes out with
  // it, or on its own when no update is due.
  set_compact(m_caps.compact);
  if (m_caps.update_options && m_options_word != 0) {
    plan.options = true;
    ++plan.due;
  }
  if (m_send_unicode_flags) ++plan.due;

  if (f) {
    take_frame(*f, plan);
  } else {
    m_format_changed = m_size_changed = m_focus_changed = false;
  }

  // Requests were held to the screen when they arrived; the screen may
  // have changed size since, so they are held to it again.
  plan.clip.assign(m_requested);
  plan.clip.intersect(Region(screen_rect()));

  if (const std::unique_ptr<colour_map_update> update = m_frame_translator.take_pending_update())
    write_colour_map_entries(*update);

  plan.have_changes = m_tracker.get_update(plan.changes, plan.clip);
  if (f) track_cursor(*f, plan);
  if (plan.have_changes && f) {
    shape_changes(plan);
    plan.due += static_cast<std::int32_t>(plan.changes.copied.num_rects() +
                                          plan.changes.changed.num_rects() +
                                          plan.changes.refresh.num_rects());
  }
  // A viewer with back buffers gets its update closed by a BackBuffer
  // rectangle, which also brings it back to frame 0.
  plan.closing_due = m_caps.back_buffer && plan.have_changes && plan.due != 0;
  m_analysis_meter.add(vopa::relative_time() - analysis_start);

  if (plan.due == 0) {
    if (bytes_written() != pass_start) flush();
    m_update_scheduled = true;
    post_after(idle_poll_ms, [this] { update_task(); });
    return;
  }

  const long long encoding_start = vopa::relative_time();
  write_update(f, plan);
  m_encoding_meter.add(vopa::relative_time() - encoding_start);
  const std::uint64_t sent = bytes_written() - pass_start;
  flush();
  m_sent_meter.add(static_cast<std::int64_t>(sent));
  m_requested.clear();
}

}  // namespace jorm
