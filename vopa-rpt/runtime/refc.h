#pragma once

#include <atomic>
#include <cstdint>

namespace vopa {

// A shared, reference-counted value. Every handle points at one heap block
// {count, T}; a default-constructed handle creates a new block holding a
// default T. Copies share the block; the last handle destroys it. Counting is
// atomic, the T itself is not guarded: the holder of the shared state brings
// its own lock.
template <class T>
class refc {
 public:
  refc() : m_block(new block) {}
  refc(const refc& other) noexcept : m_block(other.m_block) { m_block->count.fetch_add(1); }
  // Takes the new block before letting go of the old one, so assigning a
  // handle to itself, or one held inside the old value, stays safe.
  refc& operator=(const refc& other) noexcept {
    block* old = m_block;
    other.m_block->count.fetch_add(1);
    m_block = other.m_block;
    release(old);
    return *this;
  }
  ~refc() { release(m_block); }

  T* get() const noexcept { return &m_block->value; }
  T* operator->() const noexcept { return get(); }
  T& operator*() const noexcept { return *get(); }

  bool operator==(const refc& other) const noexcept { return m_block == other.m_block; }

 private:
  struct block {
    std::atomic<int32_t> count{1};
    T value{};
  };

  static void release(block* b) noexcept {
    if (b->count.fetch_sub(1) == 1) delete b;
  }

  block* m_block;
};

}  // namespace vopa
