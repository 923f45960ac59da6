/*
 * Serves an element array by index through a function table, and copies a whole view item by item
 * through size and get.
 */
#include "plugin_abi/xapi_in_element_vector.h"

namespace {

const xapi_element_vector& items_of(const void* ctx) { return *static_cast<const xapi_element_vector*>(ctx); }

xapi_in<qorjson::element> vector_get(const void* ctx, std::size_t i) {
  return xapi_in<qorjson::element>(&items_of(ctx)[i]);
}
std::size_t vector_size(const void* ctx) { return items_of(ctx).size(); }

}  // namespace

const xapi_in_element_vector_vt xapi_in<xapi_element_vector>::vt_ = {0, &vector_get, &vector_size};

void xapi_in<xapi_element_vector>::make_(xapi_element_vector& out, int depth) const {
  const std::size_t n = size();
  // Sizing first makes out[i] valid in the loop and drops surplus items: 5 old items and a view of
  // 3 leave 3.
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) get(i).make_(out[i], depth);
}
