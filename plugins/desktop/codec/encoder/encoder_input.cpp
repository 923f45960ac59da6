// The encoder's input: batches from the viewer, the server half of the
// handshake, and the dispatch of client messages.
#include <algorithm>

#include "base/exception.h"
#include "drivers/driver_factories.h"
#include "encoder/encoder.h"
#include "log/fmt_dbg.h"
#include "os/host_name.h"
#include "pixels/server_init.h"
#include "runtime/notify_sink.h"
#include "streams/incomplete.h"

namespace jorm {

namespace {

constexpr const char* area = "jorm_encoder";

}  // namespace

void encoder::handle_input(const vopa::netbuf& bytes) {
  m_received_meter.add(bytes.size());
  const std::int32_t still_pending = m_pending_batches.fetch_sub(1) - 1;
  // After a stop nothing more is parsed: the stream is closed.
  if (m_input_closed) return;
  m_input.append(bytes);
  m_activity_checked = false;

  vopa::fmt_dbg log(area);
  try {
    // A message cut short is read again, from its start, once the bytes it
    // needs are there: a long clipboard text in many pieces is parsed about
    // once, not once per piece.
    if (static_cast<std::uint64_t>(m_input.size()) >= m_input_needed) {
      m_input_needed = 0;
      stream_in_nb in(&m_input);
      try {
        // Each pass drops the message read before, so a message cut short
        // stays whole in the input.
        while (in.release()) parse_step(in);
      } catch (const incomplete&) {
        m_input_needed = in.bytes_needed();
      }
    }
    if (static_cast<std::uint64_t>(m_input.size()) > max_input) {
      throw vopa::exception("input over limit");
    }
    flush();
  } catch (const vopa::exception& e) {
    log.fmt_verbose("exception; proto_state:%1%; error:%2%", m_proto_state, e.description());
    fail_input();
    return;
  } catch (...) {
    log.fmt_verbose("exception; proto_state:%1%", m_proto_state);
    fail_input();
    return;
  }

  if (still_pending != 0) return;
  if (!m_requested.is_empty() && !m_update_scheduled) {
    schedule_update();
  } else if (m_thread_monitor) {
    double system = 0, user = 0;
    m_thread_monitor->sample(system, user, false);
  }
}

void encoder::fail_input() {
  // What the failed step wrote (a refused security type's reason) still
  // reaches the viewer; then the stream ends.
  vopa::notify_sink(area, [&] { flush(); });
  do_stop();
}

void encoder::parse_step(stream_in& in) {
  switch (m_proto_state) {
    case proto_client_version:
      read_client_version(in);
      break;
    case proto_security_choice:
      read_security_choice(in);
      break;
    case proto_client_init:
      read_client_init(in);
      break;
    case proto_client_messages:
      read_client_message(in);
      break;
    case proto_idle:
      // Nothing is parsed; the bytes are dropped so they are not looked at
      // again and again.
      in.skip(in.require(0));
      break;
    default:
      // Bytes before the start: no client speaks first.
      vopa::errlog(area).log(0, "invalid init state.");
      in.skip(in.require(0));
      break;
  }
}

void encoder::read_client_version(stream_in& in) {
  vopa::fmt_dbg log(area);
  int major = -1;
  int minor = -1;
  in.read_version(major, minor);
  log.fmt_verbose("client wants %1%,%2%", major, minor);
  if (major == -1 || minor == -1) {
    log.log(0, "protocol init string not valid");
    throw vopa::exception("invalid protocol string");
  }
  write_u8(1);  // one security type
  write_u8(1);  // none
  log.log(0, "security type OK");
  m_caps.compact = major == 3 && minor == 9;
  m_proto_state = proto_security_choice;
}

void encoder::read_security_choice(stream_in& in) {
  vopa::fmt_dbg log(area);
  const std::uint8_t type = in.read_u8();
  if (type != 1) {
    write_u32(1);
    write_string("invalid authentication type!");
    log.log(0, "invalid authentication type failed");
    throw vopa::exception("invalid authentication string");
  }
  write_u32(0);
  log.log(0, "handshake successful");
  m_proto_state = proto_client_init;
}

std::string encoder::desktop_name() {
  std::string host;
  std::string domain;
  vopa::notify_sink(area, [&] { riro::get_hostname(host, domain); });
  return domain + "\\" + host;
}

void encoder::read_client_init(stream_in& in) {
  vopa::fmt_dbg log(area);
  const std::uint8_t shared = in.read_u8();
  log.fmt_verbose("multiple clients allowed %1%", static_cast<int>(shared));

  vopa_abi::Rect screen{0, 0, -1, -1};
  pixel_format format = default_pixel_format();
  if (m_driver) {
    m_driver->restart();
    m_driver->get_frame_info(&screen, &format);
  }
  whiteboards_set_area(screen);
  if (m_remote_whiteboard) {
    vopa::notify_sink(area, [&] {
      m_remote_whiteboard->set_timeout(std::max(1, m_settings.whiteboard_timeout));
    });
  }
  if (!m_settings.whiteboard_file.empty()) {
    log.log(0, "setting pointer");
    vopa::refc_obj<whiteboard_pointer> image(new whiteboard_pointer(m_settings.whiteboard_file));
    for (vopa::refc_obj<whiteboard_driver>* board : {&m_remote_whiteboard, &m_local_whiteboard}) {
      if (*board) vopa::notify_sink(area, [&] { (*board)->set_pointer(image); });
    }
  }

  // A driver without a frame yet announces an empty screen rather than a
  // size of -1 (65535 on the wire).
  server_init init;
  init.width = static_cast<std::uint32_t>(std::max(0, screen.width));
  init.height = static_cast<std::uint32_t>(std::max(0, screen.height));
  init.format = format;
  init.name = desktop_name();
  write_server_init(*this, init);
  m_init_area = vopa_abi::Rect{0, 0, static_cast<std::int32_t>(init.width),
                               static_cast<std::int32_t>(init.height)};
  m_proto_state = proto_client_messages;
}

}  // namespace jorm
