#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "netbuf/netbuf_chunk.h"

namespace vopa::netbuf_imp {

// A window onto a chunk. The view holds one reference on its chunk.
struct view {
  chunk* c;
  int offset;
  int length;

  char* data() const { return c->data() + offset; }
  void dec() const noexcept { c->release(); }
};

// The double-ended queue of a buffer's views: one circular array whose
// capacity is a power of two, doubled when full. The first two views live
// inside the queue itself, so most buffers never allocate for their views.
// The queue only stores views; their references are the owner's business.
class view_queue {
 public:
  view_queue() = default;
  ~view_queue() { release_array(); }
  view_queue(const view_queue&) = delete;
  view_queue& operator=(const view_queue&) = delete;

  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }

  view& operator[](std::size_t i) { return m_items[(m_head + i) & (m_capacity - 1)]; }
  const view& operator[](std::size_t i) const { return m_items[(m_head + i) & (m_capacity - 1)]; }
  view& front() { return m_items[m_head]; }
  view& back() { return (*this)[m_size - 1]; }

  // Room for n views without growing again. This and the pushes throw
  // std::bad_alloc when the array cannot grow; the queue is unchanged then.
  void reserve(std::size_t n) {
    if (n <= m_capacity) return;
    std::uint32_t capacity = m_capacity;
    while (capacity < n) capacity *= 2;
    relocate(new view[capacity], capacity);
  }

  void push_back(const view& v) {
    if (m_size == m_capacity) grow();
    m_items[(m_head + m_size) & (m_capacity - 1)] = v;
    ++m_size;
  }
  void push_front(const view& v) {
    if (m_size == m_capacity) grow();
    m_head = (m_head + m_capacity - 1) & (m_capacity - 1);
    m_items[m_head] = v;
    ++m_size;
  }
  void pop_back() { --m_size; }
  void pop_front() {
    m_head = (m_head + 1) & (m_capacity - 1);
    --m_size;
  }

  // Drops the first n views; a queue that shrinks to what fits inside goes
  // back to its own storage.
  void erase_front(std::size_t n) {
    m_head = static_cast<std::uint32_t>((m_head + n) & (m_capacity - 1));
    m_size -= static_cast<std::uint32_t>(n);
    if (m_items != m_inline && m_size <= inline_capacity) move_inside();
  }
  void clear() { erase_front(m_size); }

  void swap(view_queue& other) noexcept {
    std::swap(m_inline, other.m_inline);
    std::swap(m_items, other.m_items);
    std::swap(m_head, other.m_head);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
    // Views kept inside moved with the arrays just swapped.
    if (m_items == other.m_inline) m_items = m_inline;
    if (other.m_items == m_inline) other.m_items = other.m_inline;
  }

 private:
  static constexpr std::uint32_t inline_capacity = 2;

  void grow() { relocate(new view[m_capacity * 2], m_capacity * 2); }
  void move_inside() { relocate(m_inline, inline_capacity); }
  // Copies the views in order to the start of `items`.
  void relocate(view* items, std::uint32_t capacity) {
    for (std::uint32_t i = 0; i < m_size; ++i) items[i] = (*this)[i];
    release_array();
    m_items = items;
    m_capacity = capacity;
    m_head = 0;
  }
  void release_array() {
    if (m_items != m_inline) delete[] m_items;
  }

  view m_inline[inline_capacity];
  view* m_items = m_inline;
  std::uint32_t m_head = 0;
  std::uint32_t m_size = 0;
  std::uint32_t m_capacity = inline_capacity;
};

}  // namespace vopa::netbuf_imp
