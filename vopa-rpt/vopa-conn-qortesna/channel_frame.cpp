#include "vopa-conn-qortesna/channel_frame.h"

#include <cstdint>
#include <string>

#include "base/byte_writer.h"
#include "base/exception.h"
#include "base/wire_integers.h"
#include "packet/packet.h"
#include "packet/packet_framing.h"
#include "packet/vint.h"

namespace vopa {

netbuf channel_frame::encode(int sub_channel, const netbuf& payload, bool compact) {
  netbuf frame;
  append(frame, sub_channel, payload, std::string_view(), compact);
  return frame;
}

void channel_frame::append(netbuf& frames, int sub_channel, const netbuf& payload,
                           std::string_view tail, bool compact) {
  // What follows the payload: the tail, then the sub-channel number.
  std::string suffix(tail);
  vopa_packet<int>::push(suffix, sub_channel);
  const long long size = static_cast<long long>(payload.size()) + static_cast<long long>(suffix.size());
  if (size > max_size) throw exception::function("send");
  char prefix[max_leb128_size];
  byte_writer writer(prefix, sizeof prefix);
  if (compact)
    writer.write_leb128(static_cast<std::uint64_t>(size));
  else
    writer.write(static_cast<std::uint32_t>(size), byte_order::big);
  frames.append(prefix, static_cast<int>(writer.written()));
  frames.append(payload);
  frames.append(suffix);
}

bool channel_frame::take(netbuf& input, bool compact, channel_frame& frame) {
  netbuf bytes;
  if (compact) {
    unsigned long long length = 0;
    int prefix = 0;
    if (!vint_read_front(input, length, prefix)) return false;
    if (length > static_cast<unsigned long long>(max_size)) throw_packet_parse_error();
    const int size = static_cast<int>(length);
    if (input.size() - prefix < size) return false;
    bytes = netbuf(input, prefix, size);
    input.erase_front(prefix + size);
  } else if (!depacketize(&input, bytes, max_size)) {
    return false;
  }
  vopa_packet<int>::pop(bytes, frame.sub_channel);
  frame.payload.swap(bytes);
  return true;
}

}  // namespace vopa
