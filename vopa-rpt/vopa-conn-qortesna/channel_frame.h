#pragma once

#include <string_view>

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
  // Appends to `frames` the frame of `payload` followed by `tail`: the same
  // bytes as encode() of the two joined. Length, tail and sub-channel
  // number are written into the writable end of `frames` where it has room,
  // so a run of frames appended to one buffer takes two views per frame and
  // shares every payload. Throws as encode, appending nothing.
  static void append(netbuf& frames, int sub_channel, const netbuf& payload,
                     std::string_view tail, bool compact);

  // Takes the first frame from the front of `input`. False, changing
  // nothing, while the frame is incomplete. Throws vopa::exception for a
  // length above max_size (as soon as the length itself is complete), a
  // LEB128 length that ten bytes do not end, or a frame whose trailer cannot
  // be read; the stream cannot be resynchronised after that, so the caller
  // drops it.
  static bool take(netbuf& input, bool compact, channel_frame& frame);
};

}  // namespace vopa
