// The decoder's statistics: ten meters of the samples of the last 2 seconds,
// added to on the executor and read on the caller's thread. A render-time
// sample also counts a frame off the frames awaiting display, which paces
// the update requests.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "decoder/decoder.h"
#include "runtime/time_base.h"

namespace jorm {

namespace {

constexpr long long stat_window_ms = 2000;
// Frames still awaiting display from which a rendered frame asks for no
// new update: the display is behind.
constexpr std::int32_t display_backlog = 3;

// What a meter publishes.
enum class published { per_second, average, maximum };

struct stat_key {
  const char* key;
  const char* description;
  decoder::decoder_stats stat;
  published value;
};

constexpr stat_key stat_keys[] = {
    {"received_bytes", "bytes per second in 2s interval", decoder::stat_received_bytes,
     published::per_second},
    {"send_bytes", "bytes per second in 2s interval", decoder::stat_send_bytes, published::per_second},
    {"update_waits", "avg ms between end frame update to start new update", decoder::stat_update_waits,
     published::average},
    {"update_waits_max", "max ms between end frame update to start new update",
     decoder::stat_update_waits, published::maximum},
    {"update_times", "avg ms from first frame byte to last frame byte", decoder::stat_update_times,
     published::average},
    {"update_times_max", "max ms from first frame byte to last frame byte", decoder::stat_update_times,
     published::maximum},
    {"render_times", "avg ms from end of decode to start of rendering pixels on screen",
     decoder::stat_render_times, published::average},
    {"render_times_max", "max ms from end of decode to start of rendering pixels on screen",
     decoder::stat_render_times, published::maximum},
    {"present_times", "avg ms from start of rendering to swap buffers", decoder::stat_present_times,
     published::average},
    {"present_times_max", "max ms from start of rendering to swap buffers",
     decoder::stat_present_times, published::maximum},
    {"rect_times", "max ms for jorm rect decode", decoder::stat_rect_times, published::maximum},
    {"fps", "avg. of frames per second in 2s interval", decoder::stat_fps, published::per_second},
    {"jpeg_pix", "avg. of num. of jpeg decoded pixels per sec in 2s interval", decoder::stat_jpeg_pix,
     published::per_second},
    {"zrle_pix", "avg. of num. of zrle decoded pixels per sec in 2s interval", decoder::stat_zrle_pix,
     published::per_second},
};

// Drops the samples that have expired by now; the maximum is recomputed
// from those left when it left with them.
template <class Meter>
void drop_expired(Meter& m, long long now) {
  bool max_left = false;
  while (!m.samples.empty() && now - m.samples.front().time_ms >= stat_window_ms) {
    m.sum -= m.samples.front().value;
    max_left = max_left || m.samples.front().value == m.max;
    m.samples.pop_front();
  }
  if (!max_left) return;
  m.max = 0;
  for (const auto& s : m.samples) m.max = std::max(m.max, s.value);
}

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

void decoder::add_stat(decoder_stats stat, std::int64_t value) {
  if (stat < 0 || stat >= stat_count) return;
  {
    const long long now = vopa::relative_time();
    std::lock_guard<std::mutex> hold(m_meters_lock);
    stat_meter& m = m_meters[static_cast<std::size_t>(stat)];
    // Expired samples go at every addition too, so meters nobody reads do
    // not grow.
    drop_expired(m, now);
    if (m.samples.empty() || value > m.max) m.max = value;
    m.samples.push_back({now, value});
    m.sum += value;
  }
  if (stat != stat_render_times) return;
  // A frame has reached the display (or was dropped): ask for the next one
  // unless the display is still behind.
  const std::int32_t awaiting = m_frames_awaiting--;
  if (awaiting < display_backlog && m_state.load() < state_stopped) {
    if (m_requests_enabled)
      send_request(true);
    else
      m_request_pending = true;
  }
}

void decoder::describe_statistics(std::map<std::string, std::string>& out) {
  for (const stat_key& k : stat_keys) out[k.key] = k.description;
}

void decoder::read_statistics(std::map<std::string, std::int32_t>& out) {
  const long long now = vopa::relative_time();
  std::lock_guard<std::mutex> hold(m_meters_lock);
  for (stat_meter& m : m_meters) drop_expired(m, now);
  for (const stat_key& k : stat_keys) {
    const stat_meter& m = m_meters[static_cast<std::size_t>(k.stat)];
    std::int64_t v = 0;
    switch (k.value) {
      case published::per_second:
        v = m.sum / (stat_window_ms / 1000);
        break;
      case published::average:
        v = m.samples.empty() ? 0 : m.sum / static_cast<std::int64_t>(m.samples.size());
        break;
      case published::maximum:
        v = m.samples.empty() ? 0 : m.max;
        break;
    }
    out[k.key] = saturate(v);
  }
}

}  // namespace jorm
