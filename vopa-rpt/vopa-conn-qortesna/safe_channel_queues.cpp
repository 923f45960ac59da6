/*
 * Holds payloads per sub-channel and hands them out packet by packet. A sender calls choose, reads
 * the packet with front_packet or front_piece, then calls pop_front with the same cut, which
 * advances the offset or drops the payload. A sub-channel has a map entry only while something
 * waits there, and choose and front_piece rely on that.
 */
#include "vopa-conn-qortesna/safe_channel_queues.h"

#include <algorithm>

#include "vopa-conn-qortesna/safe_channel_trailer.h"

namespace vopa {

void safe_channel_queues::set_priority(int priority, int sub_channel) {
  m_priorities[priority].insert(sub_channel);
}

void safe_channel_queues::push(int sub_channel, const netbuf& payload) {
  m_queues[sub_channel].push_back(entry{payload, 0});
}

std::size_t safe_channel_queues::payload_count() const {
  std::size_t count = 0;
  for (const auto& [sub_channel, queue] : m_queues) count += queue.size();
  return count;
}

long long safe_channel_queues::byte_count() const {
  long long bytes = 0;
  for (const auto& [sub_channel, queue] : m_queues)
    for (const entry& e : queue) bytes += e.payload.size() - e.offset;
  return bytes;
}

long long safe_channel_queues::byte_count(int sub_channel) const {
  const auto found = m_queues.find(sub_channel);
  if (found == m_queues.end()) return 0;
  long long bytes = 0;
  for (const entry& e : found->second) bytes += e.payload.size() - e.offset;
  return bytes;
}

bool safe_channel_queues::choose(int& sub_channel) {
  if (m_queues.empty()) return false;
  for (const auto& [priority, members] : m_priorities) {
    for (int member : members) {
      if (m_queues.count(member) != 0) {
        sub_channel = member;
        return true;
      }
    }
  }
  const int c = rr_next;
  rr_next = c + 1;
  // With 2, 5 and 9 queued and rr_next at 3, this takes 5 and leaves rr_next at 4. With rr_next at
  // 10 nothing is found, so 2 is taken below and rr_next becomes 3.
  auto at_or_above = m_queues.lower_bound(c);
  if (at_or_above != m_queues.end()) {
    sub_channel = at_or_above->first;
    return true;
  }
  sub_channel = m_queues.begin()->first;
  rr_next = sub_channel + 1;
  return true;
}

netbuf safe_channel_queues::front_packet(int sub_channel, bool cut) const {
  netbuf piece;
  const int flag = front_piece(sub_channel, cut, piece);
  return flag == no_trailer ? piece : safe_channel_trailer::append(piece, flag);
}

int safe_channel_queues::front_piece(int sub_channel, bool cut, netbuf& piece) const {
  const entry& front = m_queues.at(sub_channel).front();
  const int size = front.payload.size();
  if (!cut) {
    netbuf(front.payload, front.offset, size - front.offset).swap(piece);
    return no_trailer;
  }
  const int length = std::min(safe_channel_trailer::piece_size, size - front.offset);
  int flag = safe_channel_trailer::whole;
  // For a piece size P, a payload of exactly P bytes is whole, while one of 2P + 1 bytes leaves as
  // more, more and last, the last carrying one byte from offset 2P.
  if (front.offset != 0 || size > safe_channel_trailer::piece_size)
    flag = front.offset + safe_channel_trailer::piece_size >= size ? safe_channel_trailer::last
                                                                   : safe_channel_trailer::more;
  netbuf(front.payload, front.offset, length).swap(piece);
  return flag;
}

void safe_channel_queues::pop_front(int sub_channel, bool cut) {
  auto found = m_queues.find(sub_channel);
  std::deque<entry>& queue = found->second;
  entry& front = queue.front();
  if (cut) front.offset += safe_channel_trailer::piece_size;
  // A short last piece moves the offset past the size, hence the >= test, which also removes an
  // empty payload after one step.
  if (!cut || front.offset >= front.payload.size()) queue.pop_front();
  if (queue.empty()) m_queues.erase(found);
}

}  // namespace vopa
