#include "packet/packet_framing.h"

#include <cstdint>

#include "packet/packet_carrier.h"

namespace vopa {

namespace {

constexpr int header_size = 4;

}  // namespace

netbuf packetize(const netbuf& payload) {
  const std::uint32_t length = static_cast<std::uint32_t>(payload.size());
  const char header[header_size] = {
      static_cast<char>(length >> 24), static_cast<char>(length >> 16),
      static_cast<char>(length >> 8), static_cast<char>(length)};
  netbuf framed;
  framed.append(header, header_size);
  framed.append(payload);
  return framed;
}

bool depacketize(netbuf* stream, netbuf& out, int max_frame_size) {
  unsigned char header[header_size];
  if (stream->copy_front(reinterpret_cast<char*>(header), header_size) < header_size) return false;
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (max_frame_size < 0 || length > static_cast<std::uint32_t>(max_frame_size)) {
    throw_packet_parse_error();
  }
  const int payload_size = static_cast<int>(length);
  if (stream->size() - header_size < payload_size) return false;
  out = netbuf(*stream, header_size, payload_size);
  stream->erase_front(header_size + payload_size);
  return true;
}

}  // namespace vopa
