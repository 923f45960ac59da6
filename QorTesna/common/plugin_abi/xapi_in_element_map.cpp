/*
 * Serves a map of elements through a table of plain functions, so a reader in another module
 * depends on the table and not on the map's layout. Lookups run on the map behind ctx and hand
 * results back through views. The copy in make_ is built on insert_all_ alone, so it works the
 * same for a received table.
 */
#include "plugin_abi/xapi_in_element_map.h"

namespace {

const xapi_element_map& members_of(const void* ctx) { return *static_cast<const xapi_element_map*>(ctx); }

std::int32_t map_has(const void* ctx, xapi_in<std::string> key) {
  return members_of(ctx).count(key.str()) ? 1 : 0;
}

std::int32_t map_get(const void* ctx, xapi_in<std::string> key, xapi_out<qorjson::element> out) {
  const xapi_element_map& members = members_of(ctx);
  auto it = members.find(key.str());
  if (it == members.end()) return 0;
  // out is written only on a hit; a missing key leaves the caller's element as it was.
  out.set(xapi_in<qorjson::element>(&it->second));
  return 1;
}

std::size_t map_size(const void* ctx) { return members_of(ctx).size(); }

void map_insert_all(const void* ctx, xapi_in_element_map_vt::member_fn fn, void* user) {
  for (const auto& [key, value] : members_of(ctx)) {
    fn(user, xapi_in<std::string>(&key), xapi_in<qorjson::element>(&value));
  }
}

}  // namespace

const xapi_in_element_map_vt xapi_in<xapi_element_map>::vt_ = {0, &map_has, &map_get, &map_size,
                                                               &map_insert_all};

void xapi_in<xapi_element_map>::make_(xapi_element_map& out, int depth) const {
  struct target {
    xapi_element_map* members;
    int depth;
    static void insert(void* user, xapi_in<std::string> key, xapi_in<qorjson::element> value) {
      auto* t = static_cast<target*>(user);
      // operator[] creates a missing entry before make_ fills it. The depth goes on unchanged, so
      // this map adds no level of its own.
      value.make_((*t->members)[key.str()], t->depth);
    }
  } into{&out, depth};
  // into lives on this stack frame, so insert_all_ must make its calls before it returns.
  descriptor->insert_all_(context, &target::insert, &into);
}
