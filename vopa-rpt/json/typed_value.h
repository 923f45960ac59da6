#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/element.h"

namespace qorjson {

// Typed values in and out of trees.
//
// simplify(e, out) stores the value of `e` converted to T and returns true
// when `e` is present and of a kind that converts; otherwise it returns false
// and leaves `out` alone. Conversions:
//   long long                 from a number
//   std::string               from a string or netbuf
//   bool                      from a string or netbuf (true exactly for the
//                             text "true") or a number (true exactly for 1)
//   std::map<std::string, T>  from an object; entries that do not convert
//                             are skipped
//   std::vector<T>            from an array; items that do not convert are
//                             skipped
//   std::set<std::string>     from an array; items that are not strings are
//                             skipped
// Containers are emptied before they are filled.
template <class T>
struct simplifier;

template <class T>
bool simplify(const element* e, T& out) {
  return simplifier<T>::read(e, out);
}

template <>
struct simplifier<long long> {
  static bool read(const element* e, long long& out);
};

template <>
struct simplifier<std::string> {
  static bool read(const element* e, std::string& out);
};

template <>
struct simplifier<bool> {
  static bool read(const element* e, bool& out);
};

template <class T>
struct simplifier<std::map<std::string, T>> {
  static bool read(const element* e, std::map<std::string, T>& out) {
    const element::object_type* object = e ? e->c_object() : nullptr;
    if (!object) return false;
    out.clear();
    for (const auto& [key, item] : *object) {
      T value{};
      if (simplify(&item, value)) out.emplace(key, std::move(value));
    }
    return true;
  }
};

template <class T>
struct simplifier<std::vector<T>> {
  static bool read(const element* e, std::vector<T>& out) {
    const element::array_type* array = e ? e->c_array() : nullptr;
    if (!array) return false;
    out.clear();
    for (const element& item : *array) {
      T value{};
      if (simplify(&item, value)) out.push_back(std::move(value));
    }
    return true;
  }
};

template <>
struct simplifier<std::set<std::string>> {
  static bool read(const element* e, std::set<std::string>& out);
};

// c_get, then simplify: whether a value was stored.
template <class T>
bool c_get_value(const element& root, std::string_view path, T& out) {
  return simplify(root.c_get(path), out);
}

// The converted value at the path, or the fallback; *found (when given)
// tells which.
template <class T>
T c_get_value(const element& root, std::string_view path, bool* found, const T& fallback) {
  T value{};
  bool stored = c_get_value(root, path, value);
  if (found) *found = stored;
  return stored ? value : fallback;
}

// An element made from a plain value, for storing typed values into trees:
// texts give strings, integers numbers, maps objects, and vectors and sets
// arrays (a set in its sorted order).
class encode : public element {
 public:
  explicit encode(const std::string& text);
  explicit encode(const char* text);
  explicit encode(int number);
  explicit encode(long long number);
  explicit encode(const std::map<std::string, std::string>& entries);
  explicit encode(const std::map<std::string, long long>& entries);
  explicit encode(const std::map<std::string, std::map<std::string, std::string>>& entries);
  explicit encode(const std::vector<std::string>& items);
  explicit encode(const std::set<std::string>& items);
  explicit encode(const std::vector<element>& items);
};

// Makes `target` an object (keeping its entries) and sets a string entry for
// each key and value of `pairs`, a list that alternates keys and values and
// ends at the first null key or value. Keys are plain keys, not paths.
void encode_map(element& target, const char* const* pairs);

}  // namespace qorjson
