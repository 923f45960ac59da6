#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xapi_test {

// A table as another module reads it: raw bytes at fixed offsets.
template <class F>
F function_at(const void* table, std::size_t offset) {
  F f;
  std::memcpy(&f, static_cast<const char*>(table) + offset, sizeof f);
  return f;
}

inline std::uint32_t word_at(const void* table, std::size_t offset) {
  std::uint32_t w;
  std::memcpy(&w, static_cast<const char*>(table) + offset, sizeof w);
  return w;
}

}  // namespace xapi_test
