#pragma once

#include <cstddef>
#include <cstdint>

#include "json/element.h"
#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_out.h"

// The descriptor table of an element result view, aligned: the version (0),
// four zero bytes, `set_` at offset 8; 16 bytes. set_ replaces the element
// with a deep copy of the view (made with xapi_in<element>::make, which may
// throw).
struct xapi_out_element_vt {
  std::uint32_t version;
  std::uint32_t reserved;
  void (*set_)(void* ctx, xapi_in<qorjson::element> value);
};
static_assert(sizeof(xapi_out_element_vt) == 16);
static_assert(offsetof(xapi_out_element_vt, set_) == 8);

template <>
class xapi_out<qorjson::element> {
 public:
  explicit xapi_out(qorjson::element* p) noexcept : descriptor(&vt_), context(p) {}
  xapi_out(const xapi_out_element_vt* table, void* ctx) noexcept : descriptor(table), context(ctx) {}

  void set(xapi_in<qorjson::element> value) const { descriptor->set_(context, value); }
  void set(const qorjson::element& value) const { set(xapi_in<qorjson::element>(&value)); }

  const xapi_out_element_vt* descriptor;
  void* context;

  __attribute__((visibility("hidden"))) static const xapi_out_element_vt vt_;
};
static_assert(sizeof(xapi_out<qorjson::element>) == 2 * sizeof(void*));
