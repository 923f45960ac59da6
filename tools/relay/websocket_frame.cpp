/*
 * Cuts WebSocket frames out of a byte buffer, builds outgoing ones and derives the accept value of
 * the handshake. The reader is meant to be called again as the buffer grows: it removes one whole
 * frame or leaves the buffer as it was. No state is kept between calls, so rules that span frames,
 * such as fragmentation, are up to the caller.
 */
#include "tools/relay/websocket_frame.h"

#include <mbedtls/base64.h>
#include <mbedtls/sha1.h>

#include <cstdint>

#include "base/exception.h"

namespace standin {

std::optional<websocket_frame> websocket_frame::take(std::string& buffer, std::size_t max_payload) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(buffer[at]); };
  if (buffer.size() < 2) return std::nullopt;
  websocket_frame frame;
  frame.fin = (byte(0) & 0x80) != 0;
  frame.rsv = (byte(0) >> 4) & 7;
  frame.opcode = byte(0) & 0x0f;
  frame.masked = (byte(1) & 0x80) != 0;
  std::uint64_t length = byte(1) & 0x7f;
  std::size_t at = 2;
  // A 7-bit length of 126 or 127 announces two or eight big-endian length bytes. For 82 FE 01 00
  // the length becomes 0x0100, or 256, and the mask starts at offset 4.
  const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (buffer.size() < at + extra) return std::nullopt;
  if (extra != 0) {
    length = 0;
    for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | byte(at + i);
    at += extra;
  }
  // Tested before waiting for the payload, so an oversized frame fails on its header alone instead
  // of making the caller collect it.
  if (length > max_payload) throw vopa::exception("websocket frame too long");
  const std::size_t mask_at = at;
  if (frame.masked) at += 4;
  if (buffer.size() < at + length) return std::nullopt;
  frame.payload = buffer.substr(at, length);
  if (frame.masked)
    for (std::size_t i = 0; i < frame.payload.size(); ++i)
      frame.payload[i] = static_cast<char>(frame.payload[i] ^ buffer[mask_at + i % 4]);
  // Must come last, because the unmasking above still reads the mask from the buffer.
  buffer.erase(0, at + length);
  return frame;
}

std::string make_websocket_frame(int opcode, std::string_view payload, bool fin) {
  std::string frame(1, static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0f)));
  const std::uint64_t length = payload.size();
  if (length < 126) {
    frame += static_cast<char>(length);
  } else if (length <= 0xffff) {
    frame += static_cast<char>(126);
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length & 0xff);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8)
      frame += static_cast<char>((length >> shift) & 0xff);
  }
  frame.append(payload);
  return frame;
}

std::string websocket_accept(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[20];
  if (mbedtls_sha1_ret(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest) !=
      0)
    throw vopa::exception::function("websocket_accept");
  // The 20 digest bytes encode to 28 characters, and the encoder also needs room for a terminating
  // zero, which size does not count.
  unsigned char encoded[32];
  std::size_t size = 0;
  if (mbedtls_base64_encode(encoded, sizeof encoded, &size, digest, sizeof digest) != 0)
    throw vopa::exception::function("websocket_accept");
  return std::string(reinterpret_cast<const char*>(encoded), size);
}

}  // namespace standin
