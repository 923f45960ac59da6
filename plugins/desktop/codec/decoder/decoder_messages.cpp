// Server messages in normal operation: updates, colour maps, the bell, cut
// text and the kinds a client skips.
#include <algorithm>
#include <cstdint>

#include "base/exception.h"
#include "base/fmt.h"
#include "core/log_switches.h"
#include "decoder/decoder.h"
#include "log/errlog.h"
#include "runtime/time_base.h"

namespace jorm {

namespace {

constexpr const char* log_area = "jorm_decoder";
constexpr long long empty_update_retry_ms = 100;

// Server message types beyond those of the stream records (the names of
// protocol/messages.h clash with the records' own constants).
constexpr std::uint8_t msg_bell = 2;
constexpr std::uint8_t msg_drag_and_drop = 12;
constexpr std::uint8_t msg_console_buffer = 15;
constexpr std::uint8_t msg_console_buffer_alt = 16;

}  // namespace

void decoder::read_message(stream_in& in) {
  vopa::errlog log(log_area);
  const std::uint8_t type = in.read_u8();
  switch (type) {
    case msg_framebuffer_update: {
      in.set_compact(m_compact);
      update_header header;
      in.read_update_header(header);
      m_update_compact = in.compact();
      // A negative count announces no rectangles this client can read.
      const std::int32_t count = std::max<std::int32_t>(header.count, 0);
      m_update_left = count;
      set_proto_state(state_update);
      if (log_on(log_decoder))
        log.log(0, vopa::format("frame buffer updates : %1% (%2%)", count, m_update_compact ? 1 : 0));
      const long long now = vopa::relative_time();
      add_stat(stat_update_waits, now - m_last_update_end);
      m_last_update_end = now;
      m_update_start = now;
      add_stat(stat_fps, 1);
      m_request_pending = false;
      m_update_count = count;
      m_update_same_cursor = false;
      if (count == 0) {
        set_proto_state(state_message);
        schedule_request(empty_update_retry_ms);
      }
      break;
    }
    case msg_colour_map_entries:
      read_colour_map(in);
      break;
    case msg_bell:
      log.log(0, "bell");
      break;
    case msg_server_cut_text: {
      std::string text = in.read_cut_text();
      log.log(0, vopa::format("server cut text: %1% bytes", text.size()));
      handle_server_cut_text(std::move(text));
      break;
    }
    case msg_drag_and_drop: {
      in.skip(2);
      const std::uint8_t low = in.read_u8();
      const std::uint8_t high = in.read_u8();
      const std::uint32_t length = low | std::uint32_t{high} << 8;  // little-endian
      if (length >= 3) in.skip(length - 2);
      log.log(0, "drag&drop");
      break;
    }
    case msg_console_buffer:
    case msg_console_buffer_alt:
      in.read_console_buffer();
      if (log_on(log_decoder)) log.log(0, "console buffer");
      break;
    default:
      log.log(0, vopa::format("unknown message %1%", unsigned{type}));
      throw vopa::exception("unknown message");
  }
}

void decoder::read_colour_map(stream_in& in) {
  in.set_compact(m_compact);
  colour_map_update update;
  // Entries past the map's last index are read and dropped.
  in.read_colour_map_entries(update);
  vopa::errlog(log_area).log(0, "reading color map entries...");
  for (std::uint32_t i = 0; i < update.count; ++i) {
    const colour& c = update.colours[i];
    m_colour_map[update.first + i] = {c.red, c.green, c.blue};
  }
}

}  // namespace jorm
