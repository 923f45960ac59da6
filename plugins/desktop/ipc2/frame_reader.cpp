/*
 * Sorts incoming bytes by one state: while m_remaining is 0 they fill the length field, otherwise
 * they extend the current payload. Finished payloads wait in m_ready, oldest first, until take
 * fetches them.
 */
#include "ipc2/frame_reader.h"

#include <algorithm>
#include <cstring>

#include "base/exception.h"
#include "base/fmt.h"
#include "ipc2/ipc2.h"

namespace vopa::ipc2 {

void frame_reader::feed(const char* data, std::size_t size) {
  while (size > 0) {
    if (m_remaining == 0) {
      // With 3 length bytes held and 100 offered, part is 5 and the other 95 reach the payload
      // branch.
      const std::size_t part = std::min(sizeof m_header - m_header_have, size);
      std::memcpy(m_header + m_header_have, data, part);
      m_header_have += part;
      data += part;
      size -= part;
      if (m_header_have == sizeof m_header) begin_payload();
      continue;
    }
    const std::size_t part = std::min(m_remaining, size);
    m_payload.append(data, static_cast<int>(part));
    m_remaining -= part;
    data += part;
    size -= part;
    if (m_remaining == 0) {
      m_ready.emplace_back();
      m_ready.back().swap(m_payload);
    }
  }
}

void frame_reader::begin_payload() {
  std::int64_t length = 0;
  std::memcpy(&length, m_header, sizeof length);
  m_header_have = 0;
  // A length of 0 must not pass: m_remaining would stay 0 and the frame would never be queued.
  if (length < 1 || static_cast<std::uint64_t>(length) > max_frame)
    throw vopa::exception(vopa::format("frame length %1% out of range", length));
  m_remaining = static_cast<std::size_t>(length);
}

bool frame_reader::take(vopa::netbuf& out) {
  if (m_ready.empty()) return false;
  out.clear();
  out.swap(m_ready.front());
  m_ready.pop_front();
  return true;
}

}  // namespace vopa::ipc2
