#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "netbuf/netbuf.h"

namespace vopa {

// One frame of the framed channel (rpt_channel.h): a length, the payload,
// then the sub-channel number as a packet-encoded int (packet/packet.h), so
// 0 is 00 and -1 is 01 81. The length counts payload and trailer together
// and is either 4 bytes big-endian or, once both ends have agreed on the
// compact form, LEB128. Neither form may announce more than max_size: the
// top bit of a 4-byte length can then never be read as a sign, and a peer
// cannot make the receiver wait for gigabytes.
struct channel_frame {
  static constexpr int max_size = 0xFFFFFF;

  int sub_channel = 0;
  netbuf payload;  // shares the bytes of the buffer it was taken from

  // The frame of `payload` on `sub_channel`, the payload shared, not copied.
  // Throws the function exception "send" when payload and trailer would
  // exceed max_size: the peer would refuse the frame.
  static netbuf encode(int sub_channel, const netbuf& payload, bool compact);
  // Appends to `before` and `after` the bytes a frame puts before and
  // after a payload of `payload_size` bytes followed by `tail` (the tail is
  // part of what `after` gets). Throws as encode, appending nothing.
  static void envelope(int sub_channel, int payload_size, std::string_view tail, bool compact,
                       std::string& before, std::string& after);

  // Takes the first frame from the front of `input`. False, changing
  // nothing, while the frame is incomplete. Throws vopa::exception for a
  // length above max_size (as soon as the length itself is complete), a
  // LEB128 length that ten bytes do not end, or a frame whose trailer cannot
  // be read; the stream cannot be resynchronised after that, so the caller
  // drops it.
  static bool take(netbuf& input, bool compact, channel_frame& frame);
};

}  // namespace vopa

namespace vopa {

// Frames for one write to the transport. The bytes around the payloads go
// into one buffer of their own, so each frame takes two views of the
// result (its envelope bytes and its payload, shared) instead of a chunk
// of its own for a few bytes.
class channel_frame_batch {
 public:
  // The frame of `payload` followed by `tail`; throws as
  // channel_frame::encode, adding nothing.
  void add(int sub_channel, const netbuf& payload, std::string_view tail, bool compact);
  bool empty() const { return m_entries.empty(); }
  // The frames' bytes in order; the batch is empty afterwards.
  netbuf take();

 private:
  struct entry {
    netbuf payload;
    int small_end;  // where the bytes before this payload end in m_small
  };
  std::string m_small;  // envelope bytes of all frames, in wire order
  std::string m_after;
  std::vector<entry> m_entries;
};

}  // namespace vopa
