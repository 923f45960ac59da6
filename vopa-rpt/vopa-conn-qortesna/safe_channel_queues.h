#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <set>

#include "netbuf/netbuf.h"

namespace vopa {

// The send queues of a reliable channel, one per sub-channel, and the choice
// of which one goes next: sub-channels entered with a priority first (lower
// first, then lower number), then the rest round robin from `rr_next`.
//
// Payloads are queued whole and cut when they leave: whether a payload goes
// out in pieces is decided per piece, by the caller, at the time it is sent.
class safe_channel_queues {
 public:
  void set_priority(int priority, int sub_channel);

  void push(int sub_channel, const netbuf& payload);

  bool empty() const { return m_queues.empty(); }
  // Payloads (or the rest of a payload partly sent) waiting, and their bytes.
  std::size_t payload_count() const;
  long long byte_count() const;
  // The bytes waiting on one sub-channel.
  long long byte_count(int sub_channel) const;

  // Picks the sub-channel to serve next; false when nothing is queued.
  // Moves rr_next as the round robin goes: with c = rr_next, rr_next becomes
  // c + 1 and the lowest queued sub-channel at c or above is taken; when
  // there is none, the lowest queued one, and rr_next becomes its number + 1.
  bool choose(int& sub_channel);

  // The next packet of the sub-channel's front payload: the payload whole,
  // or, with `cut`, its next piece with trailer (safe_channel_trailer.h).
  // The payload stays queued until pop_front.
  netbuf front_packet(int sub_channel, bool cut) const;
  // front_packet in its two parts: the bytes of the payload it carries, in
  // `piece`, and the flag of its trailer, or no_trailer without `cut`.
  int front_piece(int sub_channel, bool cut, netbuf& piece) const;
  static constexpr int no_trailer = -1;
  // Removes what front_packet gave with the same `cut`.
  void pop_front(int sub_channel, bool cut);

  void clear() { m_queues.clear(); }

  int rr_next = 0;

 private:
  struct entry {
    netbuf payload;
    int offset = 0;  // bytes already sent as pieces
  };

  std::map<int, std::deque<entry>> m_queues;
  std::map<int, std::set<int>> m_priorities;
};

}  // namespace vopa
