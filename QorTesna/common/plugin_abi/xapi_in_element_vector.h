#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin_abi/xapi_in_element.h"

// The descriptor table of a view of an element array's items, packed: the
// version (0), `get_` at offset 4, `size_` at 12; 20 bytes. get_ does not
// check its index: callers stay below size_.
struct __attribute__((packed)) xapi_in_element_vector_vt {
  std::uint32_t version;
  xapi_in<qorjson::element> (*get_)(const void* ctx, std::size_t i);
  std::size_t (*size_)(const void* ctx);
};
static_assert(sizeof(xapi_in_element_vector_vt) == 20);
static_assert(offsetof(xapi_in_element_vector_vt, get_) == 4);
static_assert(offsetof(xapi_in_element_vector_vt, size_) == 12);

template <>
class xapi_in<xapi_element_vector> {
 public:
  explicit xapi_in(const xapi_element_vector* p) noexcept : descriptor(&vt_), context(p) {}
  xapi_in(const xapi_in_element_vector_vt* table, const void* ctx) noexcept
      : descriptor(table), context(ctx) {}

  std::size_t size() const { return descriptor->size_(context); }
  xapi_in<qorjson::element> get(std::size_t i) const { return descriptor->get_(context, i); }

  // out gets exactly size() items, item i made from get(i).
  void make(xapi_element_vector& out) const { make_(out, 0); }

  const xapi_in_element_vector_vt* descriptor;
  const void* context;

  __attribute__((visibility("hidden"))) static const xapi_in_element_vector_vt vt_;

 private:
  friend class xapi_in<qorjson::element>;
  void make_(xapi_element_vector& out, int depth) const;
};
static_assert(sizeof(xapi_in<xapi_element_vector>) == 2 * sizeof(void*));
