#include "vopa-conn-qortesna/safe_channel_trailer.h"

#include "packet/packet.h"

namespace vopa {

namespace safe_channel_trailer {

netbuf append(const netbuf& piece, int flag) {
  netbuf trailer;
  vopa_packet<int>::push(trailer, flag);
  netbuf packet(piece);
  vopa_packet<netbuf>::push(packet, trailer);
  return packet;
}

int take(netbuf& packet) {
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
