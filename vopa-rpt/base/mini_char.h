#pragma once

#include <cstddef>
#include <memory>
#include <string>

// A write-only text collector that keeps up to N bytes in place and moves to
// a heap string only when the text outgrows that, so short keys and values
// cost no allocation.
template <std::size_t N>
class mini_char {
 public:
  mini_char() = default;
  mini_char(const mini_char&) = delete;
  mini_char& operator=(const mini_char&) = delete;

  void append(char c) {
    if (m_heap) {
      m_heap->push_back(c);
    } else if (m_size < N) {
      m_buffer[m_size++] = c;
    } else {
      m_heap = std::make_unique<std::string>(m_buffer, m_size);
      m_heap->push_back(c);
    }
  }

  void clear() {
    m_heap.reset();
    m_size = 0;
  }

  operator std::string() const { return m_heap ? *m_heap : std::string(m_buffer, m_size); }

 private:
  char m_buffer[N];
  std::size_t m_size = 0;
  std::unique_ptr<std::string> m_heap;  // null until the buffer is full
};
