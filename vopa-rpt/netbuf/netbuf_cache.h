#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace vopa {

// A free list of equal-size memory blocks, used first in first out so that a
// freed block rests as long as possible before it is handed out again. An
// empty list is refilled with one batch of blocks allocated at once; after
// max_batches batches the cache is used up and take() returns null, so the
// caller falls back on the general heap. Memory is never given back while the
// cache lives.
//
// Item is the link that a free block holds at its start: it needs a member
// `Item* next`. Blocks are aligned for any fundamental type when block_size
// is a multiple of alignof(std::max_align_t).
template <class Item>
class simple_item_cache {
 public:
  simple_item_cache(std::size_t block_size, int blocks_per_batch, int max_batches)
      : m_block_size(block_size), m_blocks_per_batch(blocks_per_batch), m_max_batches(max_batches) {
    static_assert(alignof(Item) <= alignof(std::max_align_t));
  }
  simple_item_cache(const simple_item_cache&) = delete;
  simple_item_cache& operator=(const simple_item_cache&) = delete;

  std::size_t block_size() const { return m_block_size; }

  // A block of block_size() bytes, or null once the batch budget is used up
  // and no block is free. Throws std::bad_alloc when a batch cannot be made.
  void* take() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_head && !refill()) return nullptr;
    Item* item = m_head;
    m_head = item->next;
    if (!m_head) m_tail = nullptr;
    return item;
  }

  // Returns a block that take() gave out.
  void give(void* block) noexcept {
    Item* item = new (block) Item{};
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_tail)
      m_tail->next = item;
    else
      m_head = item;
    m_tail = item;
  }

 private:
  // Called with the lock held and the list empty.
  bool refill() {
    if (static_cast<int>(m_batches.size()) >= m_max_batches) return false;
    m_batches.push_back(std::make_unique_for_overwrite<char[]>(
        m_block_size * static_cast<std::size_t>(m_blocks_per_batch)));
    char* batch = m_batches.back().get();
    Item* previous = nullptr;
    for (int i = 0; i < m_blocks_per_batch; ++i) {
      Item* item = new (batch + m_block_size * static_cast<std::size_t>(i)) Item{};
      if (previous)
        previous->next = item;
      else
        m_head = item;
      previous = item;
    }
    m_tail = previous;
    return m_head != nullptr;
  }

  const std::size_t m_block_size;
  const int m_blocks_per_batch;
  const int m_max_batches;
  std::mutex m_lock;
  Item* m_head = nullptr;
  Item* m_tail = nullptr;
  std::vector<std::unique_ptr<char[]>> m_batches;
};

}  // namespace vopa
