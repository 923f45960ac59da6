#include "vopa-conn-qortesna/channel_frame.h"

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_framing.h"
#include "packet/vint.h"

namespace vopa {

netbuf channel_frame::encode(int sub_channel, const netbuf& payload, bool compact) {
  netbuf frame(payload);
  vopa_packet<int>::push(frame, sub_channel);
  if (frame.size() > max_size) throw exception::function("send");
  if (!compact) return packetize(frame);
  vint_push(frame, static_cast<unsigned long long>(frame.size()), false);
  return frame;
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
