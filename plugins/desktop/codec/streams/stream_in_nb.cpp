/*
 * Checks reads against the end of a memory range and, for a netbuf, removes the bytes already read
 * from its front. The start of the range is not stored: it is m_end - m_length, so changing either
 * one moves it.
 */
#include "streams/stream_in_nb.h"

#include "streams/incomplete.h"

namespace jorm {

std::size_t stream_in_mem::require(std::size_t n, bool /*wait*/) {
  const auto left = static_cast<std::size_t>(m_end - m_pos);
  if (left < n) {
    // With 8 of 10 bytes read and 4 wanted this is 8 + 4 = 12.
    m_needed = static_cast<std::uint64_t>(m_pos - (m_end - m_length)) + n;
    throw incomplete{};
  }
  return left;
}

void stream_in_mem::set_range(const void* data, std::size_t size) {
  m_pos = static_cast<const std::uint8_t*>(data);
  m_length = data ? size : 0;
  m_end = m_pos + m_length;
}

bool stream_in_nb::release() {
  if (!m_source || m_length == 0) return false;
  const auto consumed = static_cast<std::uint64_t>(m_pos - (m_end - m_length));
  if (consumed != 0) {
    // m_end stays, so the shorter length makes the read position the new start.
    m_length -= consumed;
    // The remaining bytes keep their addresses, so the read position stays.
    m_source->erase_front(static_cast<int>(consumed));
  }
  return m_length != 0;
}

void stream_in_nb::set_buffer(vopa::netbuf* source) {
  m_source = source;
  const char* p = nullptr;
  int len = 0;
  if (source && !source->empty()) source->whole(p, len);
  if (len > 0) {
    set_range(p, static_cast<std::size_t>(len));
  } else {
    m_pos = nullptr;
    m_end = nullptr;
    m_length = 0;
  }
}

}  // namespace jorm
