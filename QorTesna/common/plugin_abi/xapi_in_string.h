#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin_abi/xapi_in.h"

// The descriptor table of a string view, packed: the version (0) at offset 0,
// `c_str_` at offset 4, `size_` at offset 12; 20 bytes in all.
struct __attribute__((packed)) xapi_in_string_vt {
  std::uint32_t version;
  const char* (*c_str_)(const void* ctx);
  std::size_t (*size_)(const void* ctx);
};
static_assert(sizeof(xapi_in_string_vt) == 20);
static_assert(offsetof(xapi_in_string_vt, c_str_) == 4);
static_assert(offsetof(xapi_in_string_vt, size_) == 12);

template <>
class xapi_in<std::string> {
 public:
  // A view of *p made with this module's own table.
  explicit xapi_in(const std::string* p) noexcept : descriptor(&vt_), context(p) {}
  // A view received from another module, kept as it came.
  xapi_in(const xapi_in_string_vt* table, const void* ctx) noexcept
      : descriptor(table), context(ctx) {}

  const char* c_str() const { return descriptor->c_str_(context); }
  std::size_t size() const { return descriptor->size_(context); }
  // A copy of the viewed bytes.
  std::string str() const { return std::string(c_str(), size()); }
  explicit operator std::string() const { return str(); }

  // Compares the viewed bytes with the n bytes at s as memcmp does over the
  // shorter length; with no difference there, the shorter one is smaller.
  int cmp(const char* s, std::size_t n) const;

  const xapi_in_string_vt* descriptor;
  const void* context;

  // This module's table. Hidden, so each module keeps its own copy even when
  // libraries are loaded with global symbols.
  __attribute__((visibility("hidden"))) static const xapi_in_string_vt vt_;
};
static_assert(sizeof(xapi_in<std::string>) == 2 * sizeof(void*));
