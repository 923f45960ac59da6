/*
 * Hands out write room at the back of one netbuf. Writes move only the write position, so the room
 * count catches up when `reserve` or `flush` asks for it. Until a flush, the buffer's end still
 * includes unwritten bytes.
 */
#include "streams/stream_out_nb.h"

#include "base/exception.h"

namespace jorm {

std::uint64_t stream_out_mem::count_room() {
  const std::uint64_t room = m_room - static_cast<std::uint64_t>(m_pos - m_mark);
  m_mark = m_pos;
  m_room = room;
  return room;
}

std::uint64_t stream_out_nb::block_size(std::size_t n) {
  constexpr std::uint64_t step = 131072;
  // 131070 bytes still give one step (262143 / 131072 = 1); 131071 give two.
  return (std::uint64_t{n} + step + 1) / step * step;
}

std::size_t stream_out_nb::reserve(std::size_t n) {
  const std::uint64_t room = count_room();
  if (room >= n) return static_cast<std::size_t>(room);
  // The unused tail must go before a new block follows it, or unwritten bytes would stay in the
  // middle of the output.
  if (room != 0) m_output.erase_back(static_cast<int>(room));
  const std::uint64_t size = block_size(n);
  // Cleared before anything below can throw, so a later flush does not erase the same room twice.
  m_pos = m_mark = nullptr;
  m_room = 0;
  // A netbuf holds at most 2^31 - 1 bytes.
  if (size > 0x7FFFFFFF) throw vopa::exception::function("reserve");
  char* block = m_output.allocate_back(static_cast<int>(size));
  m_pos = m_mark = reinterpret_cast<std::uint8_t*>(block);
  m_room = size;
  return static_cast<std::size_t>(size);
}

void stream_out_nb::flush() {
  const std::uint64_t room = count_room();
  if (room != 0) m_output.erase_back(static_cast<int>(room));
  m_pos = m_mark = nullptr;
  m_room = 0;
}

}  // namespace jorm
