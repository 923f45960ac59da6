#pragma once

#include <cstddef>
#include <map>
#include <string_view>

#include "netbuf/netbuf.h"

namespace vopa {

// The trailer that follows each piece of a cut payload on a data
// sub-channel: a packet-encoded netbuf holding the packet-encoded flag, so
// 00 01 01 for a whole payload, 01 01 02 01 for a piece with more to come
// and 02 01 02 01 for the last piece.
namespace safe_channel_trailer {

enum flag : int { whole = 0, more = 1, last = 2 };

// Payloads above this size are cut into pieces of this size.
constexpr int piece_size = 1024;

// The trailer of flag whole, more or last.
std::string_view bytes(int flag);

// The piece with its trailer appended; the piece's bytes are shared.
netbuf append(const netbuf& piece, int flag);

// Takes the trailer off the end of `packet`, leaving the piece, and returns
// its flag. Throws vopa::exception when the packet does not end with one.
int take(netbuf& packet);

}  // namespace safe_channel_trailer

// The pieces of unfinished payloads, per sub-channel. Pieces with flag 1
// wait; the piece with flag 2 completes the payload; a piece with any other
// flag is a payload of its own and leaves the waiting pieces alone.
class safe_channel_reassembly {
 public:
  // Thrown by add() when a sub-channel's waiting pieces would pass the
  // limit; they are dropped.
  struct overflow {};

  explicit safe_channel_reassembly(std::size_t limit) : m_limit(limit) {}

  void set_limit(std::size_t limit) { m_limit = limit; }

  // Adds one piece. True with the whole payload in `payload` when the piece
  // completes one (or is one).
  bool add(int sub_channel, int flag, const netbuf& piece, netbuf& payload);

  void clear() { m_waiting.clear(); }
  bool empty() const { return m_waiting.empty(); }

 private:
  std::size_t m_limit;
  std::map<int, netbuf> m_waiting;
};

}  // namespace vopa
