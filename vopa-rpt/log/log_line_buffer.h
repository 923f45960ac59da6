#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace vopa {

// Log lines waiting for the writer, packed one after the other into one
// byte buffer (each as its length, then its bytes). Queueing a line thus
// copies it once and, once the buffer has grown, allocates nothing; the
// writer swaps the whole buffer out and walks it.
class log_line_buffer {
 public:
  bool empty() const { return m_bytes.empty(); }

  // Adds the line "<area>: <text>", or the text alone when area is empty.
  void append(std::string_view area, std::string_view text);

  // Calls visit(std::string_view line) for each line, in order.
  template <class Visit>
  void for_each(Visit visit) const {
    std::size_t at = 0;
    while (at < m_bytes.size()) {
      std::size_t length;
      std::memcpy(&length, m_bytes.data() + at, sizeof length);
      at += sizeof length;
      visit(std::string_view(m_bytes.data() + at, length));
      at += length;
    }
  }

  // Empties the buffer; keeps its memory unless a burst made it large.
  void clear();
  void swap(log_line_buffer& other) noexcept { m_bytes.swap(other.m_bytes); }

 private:
  std::string m_bytes;
};

}  // namespace vopa
