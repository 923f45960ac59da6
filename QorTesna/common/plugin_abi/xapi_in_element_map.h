#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_out_element.h"

// The descriptor table of a view of an object's members, packed: the
// version (0), `has_` at offset 4, `get_` at 12, `size_` at 20,
// `insert_all_` at 28; 36 bytes. insert_all_ calls fn once per member in
// ascending key order (bytewise, the shorter first on a common prefix).
struct __attribute__((packed)) xapi_in_element_map_vt {
  using member_fn = void (*)(void* user, xapi_in<std::string> key, xapi_in<qorjson::element> value);

  std::uint32_t version;
  std::int32_t (*has_)(const void* ctx, xapi_in<std::string> key);
  std::int32_t (*get_)(const void* ctx, xapi_in<std::string> key, xapi_out<qorjson::element> out);
  std::size_t (*size_)(const void* ctx);
  void (*insert_all_)(const void* ctx, member_fn fn, void* user);
};
static_assert(sizeof(xapi_in_element_map_vt) == 36);
static_assert(offsetof(xapi_in_element_map_vt, has_) == 4);
static_assert(offsetof(xapi_in_element_map_vt, get_) == 12);
static_assert(offsetof(xapi_in_element_map_vt, size_) == 20);
static_assert(offsetof(xapi_in_element_map_vt, insert_all_) == 28);

template <>
class xapi_in<xapi_element_map> {
 public:
  explicit xapi_in(const xapi_element_map* p) noexcept : descriptor(&vt_), context(p) {}
  xapi_in(const xapi_in_element_map_vt* table, const void* ctx) noexcept
      : descriptor(table), context(ctx) {}

  bool has(const std::string& key) const { return descriptor->has_(context, xapi_in<std::string>(&key)) != 0; }
  // When the key is present: out receives the member and the answer is true.
  bool get(const std::string& key, qorjson::element& out) const {
    return descriptor->get_(context, xapi_in<std::string>(&key), xapi_out<qorjson::element>(&out)) != 0;
  }
  std::size_t size() const { return descriptor->size_(context); }

  // Fills out with a deep copy of every member, replacing entries of the
  // same keys; other entries of out stay.
  void make(xapi_element_map& out) const { make_(out, 0); }

  const xapi_in_element_map_vt* descriptor;
  const void* context;

  __attribute__((visibility("hidden"))) static const xapi_in_element_map_vt vt_;

 private:
  friend class xapi_in<qorjson::element>;
  void make_(xapi_element_map& out, int depth) const;
};
static_assert(sizeof(xapi_in<xapi_element_map>) == 2 * sizeof(void*));
