/*
 * Turns change records into a sorted map from path to element, then stores those entries into a
 * tree. The constructor resolves the records' paths against the tree as it stands and splits
 * container values into one entry per member or item, without changing the tree; apply does the
 * changing. The entries point into the records or at shared static elements, so the records have
 * to live until apply is done and its result has been used.
 */
#include "json/change_batch.h"

#include <string>

#include "base/exception.h"
#include "json/json_path.h"

namespace qorjson {

namespace {

const element& empty_object() {
  static const element e = [] {
    element object;
    object.make_object();
    return object;
  }();
  return e;
}

const element& empty_array() {
  static const element e = [] {
    element array;
    array.make_array();
    return array;
  }();
  return e;
}

const element& removal() {
  static const element e;
  return e;
}

// Appends an index to a path. After an index a "." comes first: within one
// component only the first bracket pair counts, so "a[0][1]" would name
// a[0] while "a[0].[1]" names the item inside it.
void append_index(std::string& path, long long index, bool insert = false) {
  if (!path.empty() && path.back() == ']') path += '.';
  path += insert ? "[+" : "[";
  path += std::to_string(index);
  path += ']';
}

}  // namespace

change_batch::change_batch(const element& root, const std::vector<qorjson::modify>& records) {
  for (const qorjson::modify& record : records) {
    if (record.value.kind() == kind_null) {
      m_entries[record.path] = &removal();
      continue;
    }
    flatten(record.value, resolve(root, record.path));
  }
}

std::string change_batch::resolve(const element& root, std::string_view path) {
  std::string resolved;
  for (bool first = true; !path.empty(); first = false) {
    const path_component component = split_path(path, path);
    if (!component.is_index) {
      resolve_key(root, component.key, first, resolved);
    } else if (component.end_of_array) {
      // An append names the item one past the end of the array as it stands.
      const element* at = root.c_get(resolved);
      // root does not change here, so with two items in "list" a record for "list[]" becomes
      // "list[2]", and so does a second such record in the same batch.
      const element::array_type* items = at ? at->c_array() : nullptr;
      if (!items) m_entries[resolved] = &empty_array();
      append_index(resolved, items ? static_cast<long long>(items->size()) : 0);
    } else {
      append_index(resolved, component.index, component.insert);
    }
  }
  return resolved;
}

void change_batch::resolve_key(const element& root, std::string_view key, bool first,
                               std::string& resolved) {
  const element* at = root.c_get(resolved);
  // With a null root, "a.b" records empty objects at "" and at "a". This also overwrites what an
  // earlier record put at the same path, such as a number at "a".
  if (!at || at->kind() != kind_object) m_entries[resolved] = &empty_object();
  if (!first) resolved += '.';
  resolved += key;
}

void change_batch::flatten(const element& value, const std::string& path) {
  if (const element::object_type* entries = value.c_object()) {
    m_entries[path] = &empty_object();
    for (const auto& [key, item] : *entries) flatten(item, path.empty() ? key : path + "." + key);
  } else if (const element::array_type* items = value.c_array()) {
    m_entries[path] = &empty_array();
    // Byte order puts "list[10]" before "list[2]". That still works because the creating lookup in
    // apply fills the gap with null items, which the later entries overwrite.
    for (std::size_t i = 0; i < items->size(); ++i) {
      std::string item_path = path;
      append_index(item_path, static_cast<long long>(i));
      flatten((*items)[i], item_path);
    }
  } else {
    m_entries[path] = &value;
  }
}

std::vector<const change_batch::entries::value_type*> change_batch::apply(element& root) const {
  std::vector<const entries::value_type*> applied;
  applied.reserve(m_entries.size());
  for (const entries::value_type& entry : m_entries) {
    const element& value = *entry.second;
    if (value.kind() == kind_null) {
      // Removing what is not there changes nothing, but is still told.
      try {
        root.reset(entry.first);
      } catch (const vopa::exception&) {
      }
    } else {
      try {
        root.get(entry.first) = value;
      } catch (const vopa::exception&) {
        continue;
      }
    }
    // Points into m_entries, so the result is usable only while the batch lives.
    applied.push_back(&entry);
  }
  return applied;
}

}  // namespace qorjson
