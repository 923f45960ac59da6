#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin_abi/xapi_out.h"

// The table of a bool result view, packed: the version at offset 0 and
// `set_` at offset 4. It comes only from other modules (the failure report
// of a future's add_notify); this module builds none.
struct __attribute__((packed)) xapi_out_bool_vt {
  std::uint32_t version;
  void (*set_)(void* ctx, bool value);
};
static_assert(sizeof(xapi_out_bool_vt) == 12);
static_assert(offsetof(xapi_out_bool_vt, set_) == 4);

template <>
class xapi_out<bool> {
 public:
  xapi_out(const xapi_out_bool_vt* table, void* ctx) noexcept : descriptor(table), context(ctx) {}

  void set(bool value) const { descriptor->set_(context, value); }

  const xapi_out_bool_vt* descriptor;
  void* context;
};
static_assert(sizeof(xapi_out<bool>) == 2 * sizeof(void*));
