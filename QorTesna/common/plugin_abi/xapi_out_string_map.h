#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin_abi/xapi_in_string_map.h"
#include "plugin_abi/xapi_out.h"

// The table of a result map of texts, packed: `insert_` at offset 4 stores
// one entry, `clear_` at offset 20 empties the map; the function at offset
// 12 is never called here. Such tables come only from other modules (the
// file selection's result); this module builds none and only writes into
// one it receives.
struct __attribute__((packed)) xapi_out_string_map_vt {
  std::uint32_t version;
  void (*insert_)(void* ctx, xapi_in<std::string> key, xapi_in<std::string> value);
  void (*unused_)(void* ctx);
  void (*clear_)(void* ctx);
};
static_assert(offsetof(xapi_out_string_map_vt, insert_) == 4);
static_assert(offsetof(xapi_out_string_map_vt, unused_) == 12);
static_assert(offsetof(xapi_out_string_map_vt, clear_) == 20);
static_assert(sizeof(xapi_out_string_map_vt) == 28);

template <>
class xapi_out<xapi_string_map> {
 public:
  xapi_out(const xapi_out_string_map_vt* table, void* ctx) noexcept : descriptor(table), context(ctx) {}

  // The receiver's map becomes a copy of value: emptied once, then one
  // insert per entry in ascending key order.
  void assign(const xapi_string_map& value) const;

  const xapi_out_string_map_vt* descriptor;
  void* context;
};
static_assert(sizeof(xapi_out<xapi_string_map>) == 2 * sizeof(void*));
