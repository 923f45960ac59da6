/*
 * Serves a map of texts through a function table and copies a viewed map by having its table call
 * insert_entry for the entries. Keys arrive as views and are turned into strings of this module
 * before the map is searched.
 */
#include "plugin_abi/xapi_in_string_map.h"

namespace {

const xapi_string_map& entries_of(const void* ctx) { return *static_cast<const xapi_string_map*>(ctx); }

std::int32_t map_has(const void* ctx, xapi_in<std::string> key) {
  return entries_of(ctx).count(key.str()) ? 1 : 0;
}

std::int32_t map_get(const void* ctx, xapi_in<std::string> key, xapi_out<std::string> out) {
  const xapi_string_map& entries = entries_of(ctx);
  auto it = entries.find(key.str());
  if (it == entries.end()) return 0;
  // Reached only on a hit, so a missing key leaves the caller's text untouched.
  out.assign(it->second);
  return 1;
}

std::size_t map_size(const void* ctx) { return entries_of(ctx).size(); }

void map_insert_all(const void* ctx, xapi_in_string_map_vt::entry_fn fn, void* user) {
  for (const auto& [key, value] : entries_of(ctx)) {
    fn(user, xapi_in<std::string>(&key), xapi_in<std::string>(&value));
  }
}

// Both views are borrowed for this call only, so key and value are stored as copies.
void insert_entry(void* user, xapi_in<std::string> key, xapi_in<std::string> value) {
  (*static_cast<xapi_string_map*>(user))[key.str()] = value.str();
}

}  // namespace

const xapi_in_string_map_vt xapi_in<xapi_string_map>::vt_ = {0, &map_has, &map_get, &map_size,
                                                             &map_insert_all};

// out is not emptied first: {a:1, b:2} filled from a view of {b:3} becomes {a:1, b:3}.
void xapi_in<xapi_string_map>::make(xapi_string_map& out) const {
  descriptor->insert_all_(context, &insert_entry, &out);
}
