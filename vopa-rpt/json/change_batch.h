#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/element.h"
#include "json/modify.h"

namespace qorjson {

// A batch of change records turned into the single-path changes that
// rebuild them, keyed by path so that applying them in byte order of the
// path puts every container in place before the entries below it. Each
// entry points at the element to store: a leaf of one of the records, an
// empty container, or null for a removal. The records must outlive the
// batch.
class change_batch {
 public:
  // Expands `records` against `root` as it stands before any of them is
  // applied. A later record for the same path replaces an earlier one.
  //  - The walk along a record's path adds an empty object wherever a
  //    component needs one and finds none, and resolves a component ending in
  //    "[]" or "[+]" to the index one past the end of the array it names
  //    (adding an empty array where none stands).
  //  - An object becomes an empty object and its entries below it, an array
  //    an empty array and its items below it ("[i]", ".[i]" after an index),
  //    recursively; every other value stands for itself.
  //  - A removal (null value) is one entry at the record's path as given; it
  //    creates nothing on its way.
  change_batch(const element& root, const std::vector<qorjson::modify>& records);

  using entries = std::map<std::string, const element*>;

  // Stores the entries into `root` in path order: a value with a creating
  // lookup, a removal with reset (a removal that finds nothing is ignored).
  // An entry whose path the tree refuses (a negative index, an array grown
  // too far at once) is skipped. Returns the entries applied, in order.
  std::vector<const entries::value_type*> apply(element& root) const;

 private:
  std::string resolve(const element& root, std::string_view path);
  void resolve_key(const element& root, std::string_view key, bool first, std::string& resolved);
  void flatten(const element& value, const std::string& path);

  entries m_entries;
};

}  // namespace qorjson
