// A dialog description from the server: any bytes give a tree within the
// bounds or a failure naming its step, never a crash, an unbounded tree or
// an attribute path that indexes an array.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "dialog/xml_dialog_read.h"

namespace {

bool named_failure(std::string_view text) {
  for (const char* step : {"parse_tag", "parse_attributes", "load"}) {
    if (text.rfind(":Error in '" + std::string(step) + "'", 0) == 0) return true;
  }
  return false;
}

// An element of the dialog tree: an object with a string "name", "attributes"
// null or an object of strings and objects, "value" a string when present,
// "children" an array of such elements when present.
bool well_formed_element(const qorjson::element& e) {
  const auto* members = e.c_object();
  if (!members || !e.c_get("name") || !e.c_get("name")->c_string()) return false;
  for (const auto& [key, value] : *members) {
    if (key == "name") continue;
    if (key == "value" && value.kind() == qorjson::kind_string) continue;
    if (key == "children" && value.kind() == qorjson::kind_array && !value.c_array()->empty()) continue;
    if (key == "attributes" && (value.kind() == qorjson::kind_null || value.kind() == qorjson::kind_object)) continue;
    return false;
  }
  return e.c_get("attributes") != nullptr;
}

// Attribute values are strings or objects of them, never arrays.
bool attributes_without_arrays(const qorjson::element& attributes) {
  std::vector<const qorjson::element*> pending{&attributes};
  while (!pending.empty()) {
    const qorjson::element* e = pending.back();
    pending.pop_back();
    if (e->kind() == qorjson::kind_null || e->kind() == qorjson::kind_string) continue;
    if (e->kind() != qorjson::kind_object) return false;
    for (const auto& member : *e->c_object()) pending.push_back(&member.second);
  }
  return true;
}

// Walks the tree without recursion, checking each element and the depth.
bool within_bounds(const qorjson::element& root) {
  std::vector<std::pair<const qorjson::element*, std::size_t>> pending{{&root, 1}};
  while (!pending.empty()) {
    const auto [e, depth] = pending.back();
    pending.pop_back();
    if (depth > qor_tesna::dialog_max_depth || !well_formed_element(*e)) return false;
    if (!attributes_without_arrays(*e->c_get("attributes"))) return false;
    const qorjson::element* value = e->c_get("value");
    if (value && value->c_string()->size() > qor_tesna::dialog_max_text) return false;
    const qorjson::element* children = e->c_get("children");
    if (!children) continue;
    for (const auto& child : *children->c_array()) pending.emplace_back(&child, depth + 1);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const qorjson::element root =
        qor_tesna::xml_dialog_read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!within_bounds(root)) __builtin_trap();
  } catch (const vopa::exception& e) {
    if (!named_failure(e.what())) __builtin_trap();
  }
  return 0;
}
