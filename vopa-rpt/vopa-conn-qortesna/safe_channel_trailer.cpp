#include "vopa-conn-qortesna/safe_channel_trailer.h"

#include <cstring>

#include "base/exception.h"
#include "packet/packet.h"

namespace vopa {

namespace safe_channel_trailer {

std::string_view bytes(int flag) {
  // vopa_packet<netbuf>::push of a buffer holding vopa_packet<int>::push of
  // the flag, written out once.
  static constexpr std::string_view trailers[] = {
      std::string_view("\x00\x01\x01", 3),
      std::string_view("\x01\x01\x02\x01", 4),
      std::string_view("\x02\x01\x02\x01", 4),
  };
  if (flag < whole || flag > last) throw exception::function("trailer");
  return trailers[flag];
}

netbuf append(const netbuf& piece, int flag) {
  const std::string_view trailer = bytes(flag);
  netbuf packet(piece);
  packet.append(trailer.data(), static_cast<int>(trailer.size()));
  return packet;
}

int take(netbuf& packet) {
  // The three trailers this side writes are matched by their bytes; any
  // other ending goes through the general decoder, which reads those three
  // the same way.
  if (packet.size() >= 3) {
    char end[4];
    packet.take_back(end + 1, 3);
    if (std::memcmp(end + 1, "\x00\x01\x01", 3) == 0) return whole;
    int kept = 3;
    if (std::memcmp(end + 1, "\x01\x02\x01", 3) == 0 && packet.size() >= 1) {
      packet.take_back(end, 1);
      if (end[0] == 1) return more;
      if (end[0] == 2) return last;
      kept = 4;
    }
    packet.append(end + 4 - kept, kept);
  }
  netbuf trailer;
  vopa_packet<netbuf>::pop(packet, trailer);
  int flag = 0;
  vopa_packet<int>::pop(trailer, flag);
  return flag;
}

}  // namespace safe_channel_trailer

bool safe_channel_reassembly::add(int sub_channel, int flag, const netbuf& piece,
                                  netbuf& payload) {
  if (flag != safe_channel_trailer::more && flag != safe_channel_trailer::last) {
    payload = piece;
    return true;
  }
  auto found = m_waiting.find(sub_channel);
  const std::size_t waiting = found == m_waiting.end() ? 0 : found->second.size();
  if (waiting + static_cast<std::size_t>(piece.size()) > m_limit) {
    if (found != m_waiting.end()) m_waiting.erase(found);
    throw overflow{};
  }
  netbuf& buffer = m_waiting[sub_channel];
  buffer.append(piece);
  if (flag == safe_channel_trailer::more) return false;
  payload.clear();
  payload.swap(buffer);
  m_waiting.erase(sub_channel);
  return true;
}

}  // namespace vopa
