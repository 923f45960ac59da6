#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <algorithm>
#include <vector>

#include "core/test_log_lines.h"
#include "decoder/decoder.h"
#include "fakes/capture_transport.h"
#include "netbuf/netbuf.h"
#include "pixels/pixel_format.h"
#include "pixels/server_init.h"
#include "runtime/manual_executor.h"
#include "streams/stream_out_nb.h"

namespace jorm_test {

// A decoder over a capture transport whose tasks run when the test says.
class decoder_harness {
 public:
  decoder_harness() : decoder_harness(vopa::refc_obj<capture_transport>(new capture_transport)) {}
  explicit decoder_harness(vopa::refc_obj<capture_transport> t) : transport(std::move(t)) {
    dec = vopa::refc_obj<jorm::decoder>(
        new jorm::decoder(vopa::refc_obj<jorm::decoder::transport>(transport), executor.as_executor()));
  }
  ~decoder_harness() {
    dec->stop();
    executor.execute_tasks();
    dec.reset();
    executor.execute_tasks();
  }
  decoder_harness(const decoder_harness&) = delete;
  decoder_harness& operator=(const decoder_harness&) = delete;

  void feed(std::string_view bytes) {
    dec->received(vopa::netbuf::from_buffer(bytes.data(), static_cast<int>(bytes.size())));
    executor.execute_tasks();
  }
  // One byte per received call.
  void feed_bytewise(std::string_view bytes) {
    for (char c : bytes) feed(std::string_view(&c, 1));
  }
  std::int32_t state() const { return dec->proto_state_value(); }

  vopa_test::manual_executor executor;
  vopa::refc_obj<capture_transport> transport;
  vopa::refc_obj<jorm::decoder> dec;
};

// The server's side of a stream, written with the codec's own writers.
class server_script {
 public:
  std::string take() {
    out.flush();
    std::string bytes = out.output().to_string();
    out.output().clear();
    return bytes;
  }

  server_script& version(int major, int minor) {
    out.write_version(major, minor);
    return *this;
  }
  server_script& raw(std::string_view bytes) {
    out.write_bytes(bytes.data(), bytes.size());
    return *this;
  }
  server_script& u8(std::uint8_t v) {
    out.write_u8(v);
    return *this;
  }
  server_script& u16(std::uint16_t v) {
    out.write_u16(v);
    return *this;
  }
  server_script& u32(std::uint32_t v) {
    out.write_u32(v);
    return *this;
  }
  server_script& coord(std::uint32_t v) {
    out.write_coord(v);
    return *this;
  }
  // Version 3.8 (or as given), type None, result OK.
  server_script& handshake(int minor = 8) {
    version(3, minor);
    u8(1).u8(1);
    if (minor != 7) u32(0);
    return *this;
  }
  server_script& server_init(std::uint32_t w, std::uint32_t h,
                             const jorm::pixel_format& format = jorm::pixel_format{},
                             const std::string& name = "screen") {
    jorm::server_init init;
    init.width = w;
    init.height = h;
    init.format = format;
    init.name = name;
    jorm::write_server_init(out, init);
    return *this;
  }
  // A FramebufferUpdate header; compact sets the flag and the writer's form
  // for what follows (the agreed form decides what the client reads).
  server_script& update(std::int16_t count, bool compact = false) {
    out.set_compact(compact);
    jorm::update_header header;
    header.flags = compact ? 1 : 0;
    header.count = count;
    out.write_update_header(header);
    return *this;
  }
  server_script& rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t encoding) {
    out.write_rect_header({x, y, w, h}, encoding);
    return *this;
  }
  // w x h pixels of one 32-bit little-endian value.
  server_script& raw_pixels(std::int32_t w, std::int32_t h, std::uint32_t value) {
    for (std::int64_t i = 0; i < std::int64_t{w} * h; ++i) {
      const std::uint8_t b[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                                 std::uint8_t(value >> 24)};
      out.write_bytes(b, 4);
    }
    return *this;
  }
  server_script& plain() {
    out.set_compact(false);
    return *this;
  }

  jorm::stream_out_nb out;
};

// True when some log line holds text.
inline bool logged(const log_lines& log, const std::string& text) {
  const std::vector<std::string> lines = log.written();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// The client's answers to a 3.8 handshake: version, type None, ClientInit.
inline std::string client_handshake(int minor = 8) {
  return std::string("RFB 003.00") + char('0' + minor) + "\n" + std::string("\x01\x01", 2);
}

}  // namespace jorm_test

namespace jorm_test {

// A harness past the handshake: the decoder asks for 32-bit pixels (the
// profile "ZRLE_24", the server's own default format) and has its frame.
class ready_decoder : public decoder_harness {
 public:
  explicit ready_decoder(std::uint32_t w = 64, std::uint32_t h = 48, int minor = 8,
                         std::int32_t frame_version = vopa_abi::image_frame_ifc::interface_version) {
    transport->frame_version = frame_version;
    dec->post_pixel_request("ZRLE_24");
    executor.execute_tasks();
    server_script s;
    feed(s.handshake(minor).server_init(w, h).take());
    transport->take_sent();
  }
  memory_frame& frame0() { return *transport->frame(0); }
};

}  // namespace jorm_test
