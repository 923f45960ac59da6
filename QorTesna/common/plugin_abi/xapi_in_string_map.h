#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_out_string.h"

using xapi_string_map = std::map<std::string, std::string>;

// The descriptor table of a view of a map of texts, packed, with the same
// four functions at the same offsets as the element map's: `has_` at 4,
// `get_` at 12 (delivers the value through an xapi_out<std::string>),
// `size_` at 20, `insert_all_` at 28 (ascending key order); 36 bytes.
struct __attribute__((packed)) xapi_in_string_map_vt {
  using entry_fn = void (*)(void* user, xapi_in<std::string> key, xapi_in<std::string> value);

  std::uint32_t version;
  std::int32_t (*has_)(const void* ctx, xapi_in<std::string> key);
  std::int32_t (*get_)(const void* ctx, xapi_in<std::string> key, xapi_out<std::string> out);
  std::size_t (*size_)(const void* ctx);
  void (*insert_all_)(const void* ctx, entry_fn fn, void* user);
};
static_assert(sizeof(xapi_in_string_map_vt) == 36);
static_assert(offsetof(xapi_in_string_map_vt, has_) == 4);
static_assert(offsetof(xapi_in_string_map_vt, get_) == 12);
static_assert(offsetof(xapi_in_string_map_vt, size_) == 20);
static_assert(offsetof(xapi_in_string_map_vt, insert_all_) == 28);

template <>
class xapi_in<xapi_string_map> {
 public:
  explicit xapi_in(const xapi_string_map* p) noexcept : descriptor(&vt_), context(p) {}
  xapi_in(const xapi_in_string_map_vt* table, const void* ctx) noexcept
      : descriptor(table), context(ctx) {}

  bool has(const std::string& key) const { return descriptor->has_(context, xapi_in<std::string>(&key)) != 0; }
  bool get(const std::string& key, std::string& out) const {
    return descriptor->get_(context, xapi_in<std::string>(&key), xapi_out<std::string>(&out)) != 0;
  }
  std::size_t size() const { return descriptor->size_(context); }

  // Copies every entry into out, replacing entries of the same keys.
  void make(xapi_string_map& out) const;
  xapi_string_map make() const {
    xapi_string_map out;
    make(out);
    return out;
  }

  const xapi_in_string_map_vt* descriptor;
  const void* context;

  __attribute__((visibility("hidden"))) static const xapi_in_string_map_vt vt_;
};
static_assert(sizeof(xapi_in<xapi_string_map>) == 2 * sizeof(void*));
