#pragma once

#include <cstdint>

namespace jorm {

// A byte block with its size. Growing past the current size reallocates
// without keeping the contents; shrinking keeps the block and only lowers the
// size, so a later growth reallocates again. Copies are deep.
class mem_buf {
 public:
  mem_buf() = default;
  explicit mem_buf(std::uint64_t size) { resize(size); }
  mem_buf(const mem_buf& other) { assign(other); }
  mem_buf& operator=(const mem_buf& other);
  mem_buf(mem_buf&& other) noexcept { swap(other); }
  mem_buf& operator=(mem_buf&& other) noexcept;
  virtual ~mem_buf();

  // Size becomes size; a size above the current one replaces the block with
  // a new, uninitialised one; size 0 frees it.
  void resize(std::uint64_t size);
  // Resizes to other's size and copies its bytes.
  void assign(const mem_buf& other);
  void swap(mem_buf& other) noexcept;

  std::uint64_t size() const { return m_size; }
  unsigned char* data() { return m_data; }
  const unsigned char* data() const { return m_data; }

 private:
  std::uint64_t m_size = 0;
  unsigned char* m_data = nullptr;
};

}  // namespace jorm
