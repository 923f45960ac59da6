/*
 * Builds and splits the frames of the channel. Both encode and channel_frame_batch::add get their
 * length prefix and trailer from envelope, so single and batched frames have the same form. The
 * batch gathers envelope bytes in one string and keeps the payloads apart; its take weaves the two
 * into one buffer. channel_frame::take reverses the framing, removing a frame from the input only
 * when it is complete.
 */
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
  std::string before, after;
  envelope(sub_channel, payload.size(), std::string_view(), compact, before, after);
  netbuf frame;
  frame.append(before);
  frame.append(payload);
  frame.append(after);
  return frame;
}

void channel_frame::envelope(int sub_channel, int payload_size, std::string_view tail,
                             bool compact, std::string& before, std::string& after) {
  // After the payload: the tail, then the sub-channel number.
  std::string suffix(tail);
  vopa_packet<int>::push(suffix, sub_channel);
  // Summed as long long so that a payload size near the int limit cannot overflow before the
  // check. A 3-byte payload on sub-channel 0 with no tail gives 3 + 1 = 4, written as 04 or 00 00
  // 00 04.
  const long long size = static_cast<long long>(payload_size) + static_cast<long long>(suffix.size());
  // Checked before either output string is touched, which is what lets a throw append nothing.
  if (size > max_size) throw exception::function("send");
  char prefix[max_leb128_size];
  byte_writer writer(prefix, sizeof prefix);
  if (compact)
    writer.write_leb128(static_cast<std::uint64_t>(size));
  else
    writer.write(static_cast<std::uint32_t>(size), byte_order::big);
  before.append(prefix, writer.written());
  after.append(suffix);
}

void channel_frame_batch::add(int sub_channel, const netbuf& payload, std::string_view tail,
                              bool compact) {
  const std::size_t was = m_small.size();
  try {
    channel_frame::envelope(sub_channel, payload.size(), tail, compact, m_small, m_after);
  } catch (...) {
    // envelope may already have appended the prefix when a later append throws, so m_small is cut
    // back to its old length.
    m_small.resize(was);
    m_after.clear();
    throw;
  }
  // small_end is taken after the prefix and before the suffix, so the slice ahead of the next
  // payload holds this frame's suffix and that frame's prefix. Two compact 3-byte payloads on
  // sub-channel 0 make m_small 04 00 04 00 with ends 1 and 3, cut as 04, 00 04 and 00.
  m_entries.push_back(entry{payload, static_cast<int>(m_small.size())});
  m_small.append(m_after);
  m_after.clear();
}

netbuf channel_frame_batch::take() {
  netbuf frames;
  const netbuf small = netbuf::from_string(m_small);
  int at = 0;
  for (const entry& e : m_entries) {
    frames.append(netbuf(small, at, e.small_end - at));
    frames.append(e.payload);
    at = e.small_end;
  }
  // The last frame's suffix has no payload after it and is added here.
  frames.append(netbuf(small, at, small.size() - at));
  m_entries.clear();
  m_small.clear();
  return frames;
}

bool channel_frame::take(netbuf& input, bool compact, channel_frame& frame) {
  netbuf bytes;
  if (compact) {
    unsigned long long length = 0;
    int prefix = 0;
    if (!vint_read_front(input, length, prefix)) return false;
    // Compared while still unsigned 64-bit; the cast to int below relies on this bound.
    if (length > static_cast<unsigned long long>(max_size)) throw_packet_parse_error();
    const int size = static_cast<int>(length);
    if (input.size() - prefix < size) return false;
    netbuf(input, prefix, size).swap(bytes);
    input.erase_front(prefix + size);
  } else if (!depacketize(&input, bytes, max_size)) {
    return false;
  }
  // Only the sub-channel number is popped, so a tail given by the sender stays at the end of the
  // payload.
  vopa_packet<int>::pop(bytes, frame.sub_channel);
  frame.payload.swap(bytes);
  return true;
}

}  // namespace vopa
