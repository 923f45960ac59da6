#include "log/log_line_buffer.h"

namespace vopa {

namespace {

// The most memory an empty buffer keeps for the next lines.
constexpr std::size_t kept_capacity = 1 << 20;

}  // namespace

void log_line_buffer::append(std::string_view area, std::string_view text) {
  const std::size_t length = (area.empty() ? 0 : area.size() + 2) + text.size();
  char header[sizeof length];
  std::memcpy(header, &length, sizeof length);
  // Room first, so that the appends below cannot fail half-way.
  m_bytes.reserve(m_bytes.size() + sizeof header + length);
  m_bytes.append(header, sizeof header);
  if (!area.empty()) m_bytes.append(area).append(": ");
  m_bytes.append(text);
}

void log_line_buffer::clear() {
  if (m_bytes.capacity() > kept_capacity) std::string().swap(m_bytes);
  else m_bytes.clear();
}

}  // namespace vopa
