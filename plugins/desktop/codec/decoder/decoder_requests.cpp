// Update requests: when the decoder asks the server for the next update, and
// the batch that goes with it (pixel format, encodings, clipboard text);
// the viewer's visible rectangle and the visible area.
#include <cstdint>
#include <memory>
#include <utility>

#include "base/fmt.h"
#include "core/log_switches.h"
#include "decoder/decoder.h"
#include "drivers/clipboard_driver.h"
#include "log/errlog.h"
#include "protocol/encodings.h"
#include "runtime/scheduler.h"
#include "runtime/time_base.h"
#include "streams/limits.h"
#include "trackers/clipboard_latin1.h"

namespace jorm {

namespace {

// The encodings every SetEncodings lists before the requested one.
constexpr std::int32_t fixed_encodings[] = {
    enc_cursor,       enc_desktop_size,          enc_focus_rect,       enc_pixel_format,
    enc_update_options, enc_unicode_clipboard,   enc_accept_encodings, enc_back_buffer,
    enc_unicode_keys, enc_copy_rect,
};

// Lets a recording that replays the server's bytes see the synthetic format
// change apart from the bytes around it; milliseconds of the relative clock.
constexpr long long record_pause_ms = 10;

// Client message types beyond those of the stream records (the names of
// protocol/messages.h clash with the records' own constants).
constexpr std::uint8_t msg_set_pixel_format = 0;

bool rect_set(const vopa_abi::Rect& r) { return r.width >= 0 && r.height >= 0; }

// Cuts area to a set rectangle they share pixels with; false, leaving area
// as it was, when there is none to cut to or they share no pixel.
bool cut_to(vopa_abi::Rect& area, const vopa_abi::Rect& cut) {
  if (!rect_set(cut)) return false;
  vopa_abi::Rect part = area;
  if (!part.clip(cut) || part.width == 0 || part.height == 0) return false;
  area = part;
  return true;
}

bool inside(const vopa_abi::Rect& inner, const vopa_abi::Rect& outer) {
  const std::int64_t right = std::int64_t{inner.left} + inner.width;
  const std::int64_t bottom = std::int64_t{inner.top} + inner.height;
  return inner.left >= outer.left && inner.top >= outer.top &&
         right <= std::int64_t{outer.left} + outer.width &&
         bottom <= std::int64_t{outer.top} + outer.height;
}

// A text for the peer may be at most max_cut_text bytes, the most a peer
// keeps of one; a longer one is cut, in UTF-8 at a character boundary.
void cut_for_peer(std::string& text, bool utf8) {
  if (text.size() <= max_cut_text) return;
  std::size_t end = max_cut_text;
  if (utf8)
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

}  // namespace

void decoder::post_request(bool incremental) {
  vopa::errlog("jorm_decoder").log(0, vopa::format("request2:%1%", incremental));
  post_task([this, incremental] { send_request(incremental); });
}

void decoder::send_request(bool incremental) {
  if (!incremental) m_full_update = true;
  const std::int32_t state = m_state.load();
  if (state != state_message && state != state_update) return;
  stream_out_nb out;
  write_request_batch(out);
  send_output(out);
}

void decoder::write_request_batch() { write_request_batch(*this); }

void decoder::write_request_batch(stream_out& out) {
  vopa::errlog log("decoder");
  if (log_on(log_decoder)) log.log(0, vopa::format("request full:%1%", m_full_update));

  if (m_pending_format.bpp != 0) {
    log.log(0, vopa::format("new pf:%1%", m_pending_format.bpp));
    if (!m_server_confirms) {
      // A server that never confirms formats switches with the request;
      // decode with the new format from here on, and mark the switch in the
      // recording as a PixelFormat rectangle would.
      log.log(0, "old pixel format change");
      m_format = m_pending_format;
      // Pixel sizes change what a message still waiting needs.
      m_unparsed_needed = 0;
      vopa::relative_pause(record_pause_ms);
      stream_out_nb marker;
      marker.write_u8(msg_framebuffer_update);
      marker.write_u8(0);
      marker.write_u16(1);
      marker.write_rect_header({0, 0, 0, 0}, enc_pixel_format);
      write_pixel_format(marker, m_pending_format);
      marker.flush();
      m_transport.get()->record(marker.output());
      vopa::relative_pause(record_pause_ms);
    }
    out.write_u8(msg_set_pixel_format);
    out.pad(3);
    write_pixel_format(out, m_pending_format);
    m_pending_format.bpp = 0;
    m_full_update = true;
    out.flush();
  }

  if (m_pending_encoding != 0) {
    const std::int32_t e = m_pending_encoding;
    log.log(0, vopa::format("new encodings:%1%", e));
    std::int32_t list[std::size(fixed_encodings) + 3];
    std::uint16_t count = 0;
    for (std::int32_t fixed : fixed_encodings) list[count++] = fixed;
    list[count++] = e;
    if (e == enc_jpg) {
      list[count++] = enc_zrle;
    } else {
      list[count++] = enc_jpg;
      if (e != enc_zrle) list[count++] = enc_zrle;
    }
    out.write_set_encodings(list, count);
    m_pending_encoding = 0;
    m_full_update = true;
  }

  std::string text;
  if (m_clipboard_enabled && m_control_enabled && m_clipboard && m_clipboard->poll_clipboard(text)) {
    log.log(0, "sending clipboard");
    clipboard_to_latin1(text, m_server_unicode_clipboard);
    cut_for_peer(text, m_server_unicode_clipboard);
    out.write_cut_text(text, msg_client_cut_text);
  }

  update_request request;
  request.rect = {0, 0, m_width, m_height};
  if (rect_set(m_visible_rect) && !cut_to(request.rect, m_visible_rect)) request.rect = {0, 0, 1, 1};
  request.incremental = !m_full_update;
  request.jpeg_level = static_cast<std::uint8_t>(m_jpeg_level);
  request.lossy = m_lossy;
  out.write_update_request(request);
  m_full_update = false;
}

void decoder::send_output(stream_out_nb& out) {
  out.flush();
  if (out.output().empty()) return;
  add_stat(stat_send_bytes, static_cast<std::int64_t>(out.output().size()));
  m_transport.get()->send(out.output());
}

void decoder::request_due() {
  if (m_requests_enabled && m_state.load() < state_stopped)
    send_request(true);
  else
    m_request_pending = true;
}

void decoder::schedule_request(long long delay_ms) {
  // One delayed request at a time: a newer one replaces it.
  vopa::cancel_task(std::exchange(m_request_task, 0));
  // The task runs on the scheduler thread and posts only while the decoder
  // has not stopped: a stopped decoder's executor may be gone with its
  // owner, and a stopped decoder asks for nothing.
  struct due_job {
    vopa::refc_obj<decoder> self;
    void run() {
      if (self->m_state.load() == state_stopped) return;
      decoder* d = self.get();
      d->post_task([d] { d->request_due(); });
    }
  };
  vopa::runnable job =
      vopa::runnable_f(std::make_unique<due_job>(due_job{vopa::refc_obj<decoder>(this)}));
  try {
    vopa::schedule_task(&m_request_task, vopa::relative_time() + delay_ms, vopa::schedule_once,
                        false, job);
  } catch (...) {
    m_request_task = 0;
    job.del(job.data);
    throw;
  }
}

void decoder::post_visible(bool visible) {
  post_task([this, visible] {
    m_requests_enabled = visible;
    if (visible && m_request_pending && m_state.load() == state_message) {
      m_request_pending = false;
      send_request(true);
    }
  });
}

void decoder::post_focus_rect(const vopa_abi::Rect& rect) {
  post_task([this, rect] {
    // Parts that were not visible before need a full update.
    if (rect_set(m_visible_rect) && rect_set(rect) && !inside(rect, m_visible_rect))
      m_full_update = true;
    m_visible_rect = rect;
    if (rect.width < 2 || rect.height < 2 || rect.left < 0 || rect.top < 0) {
      m_visible_rect = {0, 0, -1, -1};
      m_full_update = true;
    }
    update_visible_area();
  });
}

void decoder::update_visible_area() {
  vopa_abi::Rect area{0, 0, m_width, m_height};
  cut_to(area, m_visible_rect);
  cut_to(area, m_focus_rect);
  m_visible_area = area;
  m_transport.get()->set_visible_area(area);
}

std::int32_t decoder::header_signed(std::int32_t raw, bool compact) {
  const auto v = static_cast<std::uint32_t>(raw);
  if (!compact) return static_cast<std::int16_t>(v);
  auto magnitude = static_cast<std::uint16_t>(v >> 1);
  if (v & 1) magnitude = static_cast<std::uint16_t>(-magnitude);
  return static_cast<std::int16_t>(magnitude);
}

void decoder::handle_focus_rect(const rect_header& header) {
  const vopa_abi::Rect r{header_signed(header.rect.left, m_update_compact),
                         header_signed(header.rect.top, m_update_compact), header.rect.width,
                         header.rect.height};
  if (log_on(log_decoder))
    vopa::errlog("jorm_decoder")
        .log(0, vopa::format("focus rect changed: [%1%,%2%] by [%3%,%4%]", r.left, r.top, r.width,
                             r.height));
  const bool none = r.left == 0 && ((r.width == 0 && r.height == 0) || (r.width == 1 && r.height == 1));
  m_focus_rect = none ? vopa_abi::Rect{0, 0, -1, -1} : r;
  update_visible_area();
}

}  // namespace jorm
