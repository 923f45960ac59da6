// The decoder's life and its message loop: construction, the resume rule for
// messages that have not fully arrived, and stopping.
#include "decoder/decoder.h"

#include "base/exception.h"
#include "base/fmt.h"
#include "core/decoder_pool.h"
#include "core/log_switches.h"
#include "drivers/clipboard_driver.h"
#include "jpeg/jpeg_decoder.h"
#include "log/errlog.h"
#include "runtime/time_base.h"
#include "streams/incomplete.h"
#include "streams/stream_in_nb.h"

namespace jorm {

namespace {

constexpr const char* log_area = "jorm_decoder";
constexpr const char* input_above_limit = "input above limit";

}  // namespace

decoder::decoder(vopa::refc_obj<transport> transport)
    : decoder(std::move(transport), decoder_pool_executor()) {}

decoder::decoder(vopa::refc_obj<transport> transport, vopa::executor target)
    : m_transport(std::move(transport)), m_executor(target), m_jpeg(std::make_unique<jpeg_decoder>()) {
  m_pending_format.bpp = 0;
  m_pending_encoding = 16;
  m_last_update_end = vopa::relative_time();
  apply_profile("high_speed");
  jorm::decoder::transport& t = *m_transport;
  t.set_keyboard_flags(true, false, false);
  t.set_clipboard_enabled(true);
  t.set_control_enabled(true);
  t.set_black_screen(false);
  t.set_desktop_driver(0);
}

decoder::~decoder() { do_stop(); }

void decoder::stop() {
  post_task([this] { do_stop(); });
}

void decoder::received(const vopa::netbuf& bytes) {
  post_task([this, b = bytes]() mutable { run_loop(std::move(b)); });
}

void decoder::flush() {
  stream_out_nb::flush();
  if (output().empty()) return;
  vopa::netbuf bytes;
  bytes.swap(output());
  add_stat(stat_send_bytes, bytes.size());
  m_transport->send(bytes);
}

void decoder::set_proto_state(std::int32_t state) {
  m_state.store(state);
  m_transport->set_state(state);
}

void decoder::run_loop(vopa::netbuf bytes) {
  if (m_state.load() > state_update) return;
  try {
    add_stat(stat_received_bytes, bytes.size());
    m_unparsed.append_move(bytes);
    // A message that ran short is read again only once the bytes it needs
    // are there: a large rectangle arriving in many pieces is then made
    // contiguous and parsed about once, not once per piece.
    if (static_cast<std::uint64_t>(m_unparsed.size()) >= m_unparsed_needed) {
      m_unparsed_needed = 0;
      stream_in_nb in(&m_unparsed);
      try {
        // Each step consumes one whole message or rectangle; release drops
        // its bytes, so a step that runs short is read again from its start.
        while (in.release()) step(in);
      } catch (const incomplete&) {
        m_unparsed_needed = in.bytes_needed();
      }
    }
    // A peer that never completes its message must not make us hold its
    // bytes without end.
    if (static_cast<std::size_t>(m_unparsed.size()) > max_unparsed)
      throw vopa::exception(input_above_limit);
    flush();
  } catch (const vopa::exception& e) {
    vopa::errlog(log_area).log(0, vopa::format("exception; proto_state:%1% update_left:%2% exc:%3%",
                                               m_state.load(), m_update_left, e.what()));
    fail_stop();
  } catch (...) {
    vopa::errlog(log_area).log(
        0, vopa::format("exception; proto_state:%1% update_left:%2%", m_state.load(), m_update_left));
    fail_stop();
  }
}

void decoder::step(stream_in& in) {
  switch (m_state.load()) {
    case state_version:
      read_version(in);
      break;
    case state_security:
      read_security_types(in);
      break;
    case state_security_result:
      read_security_result(in);
      break;
    case state_server_init:
      read_server_init(in);
      break;
    case state_message:
      read_message(in);
      break;
    case state_update:
      read_rect(in);
      break;
    default:
      // Stopped: what is left is never read.
      in.skip(in.require(0));
      break;
  }
}

void decoder::fail_stop() noexcept {
  // The failed message would only fail again: the stream ends here.
  do_stop();
  m_unparsed.clear();
  m_strip = {};
}

void decoder::do_stop() noexcept {
  const char* area = log_area;
  const bool had_transport = static_cast<bool>(m_transport);
  m_state.store(state_stopped);
  if (had_transport) vopa::notify_sink(area, [&] { m_transport->set_state(state_stopped); });
  vopa::notify_sink(area, [&] { update_local_cursor(true); });
  vopa::refc_obj<transport> t;
  t.swap(m_transport);
  m_frame_is_old = false;
  m_current_frame = 0;
  for (auto& frame : m_frames) {
    if (!frame) continue;
    vopa::notify_sink(area, [&] { frame->close(); });
    frame.reset();
  }
  vopa::notify_sink(area, [&] { detach_input_proxy(); });
  if (t) vopa::notify_sink(area, [&] { t->close(); });
}

}  // namespace jorm
