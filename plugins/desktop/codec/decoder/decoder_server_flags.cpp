// Pseudo rectangles that change the viewer's state, not the picture: the
// server's keyboard and clipboard flags, its update options, and the lists
// and positions it only reports.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "core/desktop_driver_name.h"
#include "core/encoding_name.h"
#include "core/log_switches.h"
#include "decoder/decoder.h"
#include "log/errlog.h"

namespace jorm {

namespace {

std::string hex_text(std::uint32_t v) {
  std::ostringstream out;
  out << std::hex << v;
  return out.str();
}

// UpdateOptions bits (x holds bits 0-15, y bits 16-31); the names of
// protocol/messages.h clash with the stream records' constants.
constexpr std::uint32_t option_compression_reset = 1 << 1;
constexpr int option_black_screen_shift = 2;  // 1 or 3 on, 2 off, 0 unchanged
constexpr std::uint32_t option_black_screen_mask = 3 << option_black_screen_shift;
constexpr std::uint32_t option_driver_changed = 1 << 4;  // h is the new driver id

const char* enabled_text(bool on) { return on ? "enabled" : "disabled"; }

}  // namespace

void decoder::handle_unicode_keys(const rect_header& header) {
  vopa::errlog log("jorm_decoder");
  m_server_unicode_keys = (header.rect.left & 1) != 0;
  m_server_unicode_clipboard = (header.rect.top & 1) != 0;
  log.log(0, vopa::format("unicode keys: %1%", enabled_text(m_server_unicode_keys)));
  log.log(0, vopa::format("unicode clipboard: %1%", enabled_text(m_server_unicode_clipboard)));
  const auto flags = static_cast<std::uint32_t>(header.rect.width);
  if (flags != 0 && m_input_proxy) {
    log.log(0, vopa::format("encoder flags: %1%", hex_text(flags)));
    set_proxy_encoder_flags(flags);
  }
  report_keyboard_flags();
}

void decoder::handle_update_options(const rect_header& header) {
  vopa::errlog log("jorm_decoder");
  const std::uint32_t options = (static_cast<std::uint32_t>(header.rect.left) & 0xFFFF) |
                                (static_cast<std::uint32_t>(header.rect.top) & 0xFFFF) << 16;
  log.log(0, vopa::format("update options: %1%", hex_text(options)));
  // The server started a new compression stream; so does the inflater.
  if (options & option_compression_reset) m_inflater.reset();
  const std::uint32_t black =
      (options & option_black_screen_mask) >> option_black_screen_shift;
  if (black != 0) {
    m_black_screen = black != 2;
    log.log(0, vopa::format("black screen: %1%", m_black_screen));
    m_transport.get()->set_black_screen(m_black_screen);
  }
  if (options & option_driver_changed) {
    const std::int32_t id = header.rect.height;
    if (id >= 1 && id < desktop_driver_count) {
      log.log(0, vopa::format("new driver: %1%", desktop_driver_name(id)));
      m_transport.get()->set_desktop_driver(id);
    } else {
      log.log(0, vopa::format("new driver: %1%", id));
    }
  }
}

void decoder::handle_accept_encodings(stream_in& in) {
  // Read whole before logging: a list cut short is read again from its start.
  const std::uint32_t count = in.read_coord();
  std::vector<std::int32_t> encodings(count);
  for (std::int32_t& e : encodings) e = static_cast<std::int32_t>(in.read_compact_u32());
  vopa::errlog log("jorm_decoder");
  log.log(0, "streamer encodings:");
  for (std::int32_t e : encodings) log.log(0, vopa::format("   %1%", encoding_name(e)));
}

void decoder::handle_cursor_pos(const rect_header& header) {
  if (log_on(log_decoder))
    vopa::errlog("jorm_decoder")
        .log(0, vopa::format("Reading cursorPos: %1%.%2%", header.rect.left, header.rect.top));
}

}  // namespace jorm
