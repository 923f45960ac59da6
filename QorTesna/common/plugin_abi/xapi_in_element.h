#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "json/element.h"
#include "plugin_abi/xapi_in.h"
#include "plugin_abi/xapi_in_string.h"

using xapi_element_map = std::map<std::string, qorjson::element>;
using xapi_element_vector = std::vector<qorjson::element>;

// The descriptor table of an element view, aligned: the version (0), four
// zero bytes, then eight functions from offset 8; 72 bytes. An accessor
// answers only for the element's own kind; for any other kind it gives null
// or a view whose context is null.
struct xapi_in_element_vt {
  std::uint32_t version;
  std::uint32_t reserved;
  std::int32_t (*type_)(const void* ctx);  // the kind; -1 for a null ctx
  void* (*get_nb_)(const void* ctx);       // kind 6: the buffer's handle
  void* (*get_nb_raw_)(const void* ctx);   // kind 7: the buffer's handle
  xapi_in<std::string> (*get_str_)(const void* ctx);      // kind 1
  xapi_in<std::string> (*get_str_raw_)(const void* ctx);  // kind 5
  xapi_in<xapi_element_vector> (*get_array_)(const void* ctx);  // kind 2
  xapi_in<xapi_element_map> (*get_obj_)(const void* ctx);       // kind 3
  const std::int64_t* (*get_num_)(const void* ctx);             // kind 4
};
static_assert(sizeof(xapi_in_element_vt) == 72);
static_assert(offsetof(xapi_in_element_vt, type_) == 8);
static_assert(offsetof(xapi_in_element_vt, get_nb_) == 16);
static_assert(offsetof(xapi_in_element_vt, get_nb_raw_) == 24);
static_assert(offsetof(xapi_in_element_vt, get_str_) == 32);
static_assert(offsetof(xapi_in_element_vt, get_str_raw_) == 40);
static_assert(offsetof(xapi_in_element_vt, get_array_) == 48);
static_assert(offsetof(xapi_in_element_vt, get_obj_) == 56);
static_assert(offsetof(xapi_in_element_vt, get_num_) == 64);

template <>
class xapi_in<qorjson::element> {
 public:
  explicit xapi_in(const qorjson::element* p) noexcept : descriptor(&vt_), context(p) {}
  xapi_in(const xapi_in_element_vt* table, const void* ctx) noexcept
      : descriptor(table), context(ctx) {}

  std::int32_t type() const { return descriptor->type_(context); }

  // Builds a deep copy of the viewed element in out, whatever out held. A
  // kind outside 0 to 7 (also -1 of an empty view) and containers nested
  // deeper than max_depth throw the function exception "make"; out may then
  // hold part of the tree.
  void make(qorjson::element& out) const;
  qorjson::element make() const {
    qorjson::element out;
    make(out);
    return out;
  }

  // Containers nested deeper than this are refused: the view may come from
  // another module's tree, and make recurses once per level.
  static constexpr int max_depth = 256;

  const xapi_in_element_vt* descriptor;
  const void* context;

  __attribute__((visibility("hidden"))) static const xapi_in_element_vt vt_;

 private:
  friend class xapi_in<xapi_element_vector>;
  friend class xapi_in<xapi_element_map>;
  void make_(qorjson::element& out, int depth) const;
};
static_assert(sizeof(xapi_in<qorjson::element>) == 2 * sizeof(void*));
