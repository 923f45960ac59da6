#include "packet/packet_framing.h"

#include <cstdint>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "packet/packet_carrier.h"

namespace vopa {

namespace {

constexpr int header_size = 4;

}  // namespace

netbuf packetize(const netbuf& payload) {
  char header[header_size];
  byte_writer writer(header, header_size);
  writer.write(static_cast<std::uint32_t>(payload.size()), byte_order::big);
  netbuf framed;
  framed.append(header, header_size);
  framed.append(payload);
  return framed;
}

bool depacketize(netbuf* stream, netbuf& out, int max_frame_size) {
  char header[header_size];
  const int available = stream->copy_front(header, header_size);
  std::uint32_t length = 0;
  if (!byte_reader(header, static_cast<std::size_t>(available)).read(length, byte_order::big))
    return false;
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
