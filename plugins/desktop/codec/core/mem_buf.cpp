/*
 * Owns a block of bytes through a raw pointer; copying goes through assign and moving through
 * swap.
 */
#include "core/mem_buf.h"

#include <cstring>
#include <utility>

namespace jorm {

mem_buf& mem_buf::operator=(const mem_buf& other) {
  if (this != &other) assign(other);
  return *this;
}

mem_buf& mem_buf::operator=(mem_buf&& other) noexcept {
  if (this != &other) {
    // The old block leaves with gone and is freed at the end of this scope, while other is left
    // empty.
    mem_buf gone;
    other.swap(gone);
    swap(gone);
  }
  return *this;
}

mem_buf::~mem_buf() {
  delete[] m_data;
  m_data = nullptr;
  m_size = 0;
}

void mem_buf::resize(std::uint64_t size) {
  if (size == 0) {
    delete[] m_data;
    m_data = nullptr;
  } else if (size > m_size) {
    delete[] m_data;
    m_data = nullptr;
    // Cleared before new, so a failed allocation leaves an empty buffer.
    m_size = 0;
    m_data = new unsigned char[size];
  }
  m_size = size;
}

void mem_buf::assign(const mem_buf& other) {
  if (this == &other) return;
  resize(other.m_size);
  if (m_size != 0) std::memcpy(m_data, other.m_data, m_size);
}

void mem_buf::swap(mem_buf& other) noexcept {
  std::swap(m_size, other.m_size);
  std::swap(m_data, other.m_data);
}

}  // namespace jorm
