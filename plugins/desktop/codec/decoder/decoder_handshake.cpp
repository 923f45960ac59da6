// The client side of the handshake: version, security, ServerInit.
#include <cstdint>
#include <vector>

#include "base/exception.h"
#include "base/fmt.h"
#include "decoder/decoder.h"
#include "drivers/driver_factories.h"
#include "log/errlog.h"
#include "pixels/server_init.h"
#include "protocol/protocol_version.h"

namespace jorm {

namespace {

constexpr const char* log_area = "jorm_decoder";
constexpr std::uint8_t security_none = 1;

}  // namespace

// Throws for a side or an area over the limit. The product is taken in 64 bits, since 65536 x
// 65536 would wrap to 0 in 32.
void decoder::check_framebuffer_size(std::uint32_t width, std::uint32_t height) {
  // A size the sharer names becomes a frame in the main program: keep it to
  // what a real screen can be.
  if (width > static_cast<std::uint32_t>(max_side) || height > static_cast<std::uint32_t>(max_side) ||
      std::uint64_t{width} * height > max_pixels)
    throw vopa::exception("invalid framebuffer size");
}

// Settles the version and answers with it. 3.3 is refused, 3.8 is kept, and 4.1 or 3.12 is lowered
// to 3.9.
void decoder::read_version(stream_in& in) {
  protocol_version version;
  in.read_version(version.major, version.minor);
  if (version.major == -1 || version.minor == -1) throw vopa::exception("invalid init string");
  if (version.major < 3 || (version.major == 3 && version.minor < 7))
    throw vopa::exception("unsupported protocol");
  if (version.major >= 4 || version.minor > 9) version = {3, 9};
  // Taken after the lowering, so both fields describe the version sent back, not the one the
  // server named. read_security_types branches on m_server_minor.
  m_compact = version.compact();
  m_server_minor = version.minor;
  vopa::errlog(log_area).log(0, vopa::format("Server Protocol %1%.%2%", version.major, version.minor));
  write_version(version.major, version.minor);
  set_proto_state(state_security);
}

void decoder::read_security_types(stream_in& in) {
  vopa::errlog log(log_area);
  const std::uint8_t count = in.read_u8();
  log.log(0, vopa::format("authCount=%1%", unsigned{count}));
  if (count == 0) throw vopa::exception("no auth scheme");
  std::vector<std::uint8_t> types(count);
  // The whole list is read before a type is chosen, which leaves the stream right behind it even
  // if None comes first.
  in.read_bytes(types.data(), types.size());
  bool none_offered = false;
  for (std::uint8_t type : types) none_offered = none_offered || type == security_none;
  if (!none_offered) throw vopa::exception("unsupported auth scheme");
  log.log(0, vopa::format("valid auth=%1%", unsigned{security_none}));
  write_u8(security_none);
  // Stands for minor versions 8 and 9; for 7 the branch below moves straight on to ServerInit.
  set_proto_state(state_security_result);
  if (m_server_minor == 7) {
    // A 3.7 server sends no SecurityResult for the type None.
    write_u8(1);  // ClientInit: shared
    set_proto_state(state_server_init);
  }
}

// Reached when the server does send a result. Zero means success, and ClientInit goes out here
// instead of in read_security_types; any other value ends the handshake with an exception.
void decoder::read_security_result(stream_in& in) {
  const std::uint32_t result = in.read_u32();
  vopa::errlog(log_area).log(0, vopa::format("authResult=%1%", result));
  if (result != 0) throw vopa::exception("invalid authResult");
  write_u8(1);  // ClientInit: shared
  set_proto_state(state_server_init);
}

void decoder::read_server_init(stream_in& in) {
  // ServerInit is read with compact mode off, whatever read_version stored in m_compact.
  in.set_compact(false);
  server_init init;
  jorm::read_server_init(in, init);
  // Must come before the casts to signed and before alloc_frame, so that a refused size reaches
  // neither the members nor the transport.
  check_framebuffer_size(init.width, init.height);
  m_width = static_cast<std::int32_t>(init.width);
  m_height = static_cast<std::int32_t>(init.height);
  m_format = init.format;
  m_server_name = init.name;
  m_transport->set_server_name(m_server_name);
  m_transport->set_framebuffer_size({m_width, m_height});
  update_visible_area();
  // Uses m_width and m_height, so it follows their assignment. For frame 0 with input it also
  // decides m_frame_is_old, on which show_cursor depends.
  alloc_frame(0, true);

  vopa::errlog log(log_area);
  log.log(0, vopa::format("server [%1%] initialization received", m_server_name));
  log.log(0, vopa::format("framebuffer size: %1%x%2%", m_width, m_height));
  log.log(0, "pixel format");
  log.log(0, vopa::format("  BPP         : %1%", m_format.bpp));
  log.log(0, vopa::format("  color depth : %1%", m_format.depth));
  log.log(0, vopa::format("  true color  : %1%", m_format.true_colour ? 1 : 0));
  log.log(0, vopa::format("  red (m/s)   : %1%/%2%", m_format.red_max, m_format.red_shift));
  log.log(0, vopa::format("  green (m/s) : %1%/%2%", m_format.green_max, m_format.green_shift));
  log.log(0, vopa::format("  blue (m/s)  : %1%/%2%", m_format.blue_max, m_format.blue_shift));

  // Without a clipboard the stream still runs; the failure is logged.
  vopa::notify_sink(log_area, [&] { m_clipboard = create_clipboard_driver(); });
  m_full_update = true;
  write_request_batch();
  // From this state on send_key and send_pointer pass input to the server; in the handshake states
  // they drop it.
  set_proto_state(state_message);
  log.log(0, "ready");
}

}  // namespace jorm
