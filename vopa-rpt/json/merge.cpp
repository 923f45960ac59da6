/*
 * Overlays one tree on another by recursing through the keys of objects.
 */
#include "json/merge.h"

#include "json/nesting.h"

namespace qorjson {

namespace {

void merge_at(element& target, const element& source, int depth) {
  const element::object_type* entries = source.c_object();
  if (!entries || target.kind() != kind_object) {
    target = source;
    return;
  }
  if (depth >= max_depth) throw nesting_too_deep("merge_overwrite");
  element::object_type& merged = target.make_object();
  // A missing key is first made as a null element, which is no object, so the nested call copies
  // the value.
  for (const auto& [key, value] : *entries) merge_at(merged[key], value, depth + 1);
}

}  // namespace

void merge_overwrite(element& target, const element& source) { merge_at(target, source, 0); }

}  // namespace qorjson
