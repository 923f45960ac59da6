/*
 * Converts between element trees and plain C++ values. Reading goes through the simplifier
 * specialisations, which check the presence and kind of the element before touching the output, so
 * a failed read leaves the caller's value as it was. Storing goes through the encode constructors,
 * which turn the freshly built element itself into the wanted kind; set_entries and set_items
 * build a nested encode for each member.
 */
#include "json/typed_value.h"

namespace qorjson {

namespace {

// The bytes of a string or netbuf element.
bool read_bytes(const element* e, std::string& out) {
  if (!e) return false;
  if (e->kind() == kind_string) {
    out = *e->c_string();
    return true;
  }
  if (e->kind() == kind_netbuf) {
    out = e->c_netbuf()->to_string();
    return true;
  }
  return false;
}

template <class Map>
void set_entries(element& target, const Map& entries) {
  element::object_type& object = target.make_object();
  for (const auto& [key, value] : entries) {
    // A std::map runs in ascending key order, so each key is expected at the end; a wrong hint
    // would cost time, not correctness.
    object.emplace_hint(object.end(), key, encode(value));
  }
}

template <class Items>
void set_items(element& target, const Items& items) {
  element::array_type& array = target.make_array();
  array.reserve(items.size());
  for (const auto& item : items) array.push_back(encode(item));
}

}  // namespace

bool simplifier<long long>::read(const element* e, long long& out) {
  const long long* number = e ? e->c_number() : nullptr;
  if (!number) return false;
  out = *number;
  return true;
}

bool simplifier<std::string>::read(const element* e, std::string& out) { return read_bytes(e, out); }

bool simplifier<bool>::read(const element* e, bool& out) {
  if (const long long* number = e ? e->c_number() : nullptr) {
    // Numbers such as 0, 2 and -1 store false but still count as converted.
    out = *number == 1;
    return true;
  }
  std::string text;
  if (!read_bytes(e, text)) return false;
  out = text == "true";
  return true;
}

bool simplifier<std::set<std::string>>::read(const element* e, std::set<std::string>& out) {
  const element::array_type* array = e ? e->c_array() : nullptr;
  if (!array) return false;
  out.clear();
  for (const element& item : *array) {
    if (item.kind() == kind_string) out.insert(*item.c_string());
  }
  return true;
}

encode::encode(const std::string& text) { make_string() = text; }

encode::encode(const char* text) { make_string() = text; }

encode::encode(int number) { make_number() = number; }

encode::encode(long long number) { make_number() = number; }

encode::encode(const std::map<std::string, std::string>& entries) { set_entries(*this, entries); }

encode::encode(const std::map<std::string, long long>& entries) { set_entries(*this, entries); }

encode::encode(const std::map<std::string, std::map<std::string, std::string>>& entries) {
  set_entries(*this, entries);
}

encode::encode(const std::vector<std::string>& items) { set_items(*this, items); }

encode::encode(const std::set<std::string>& items) { set_items(*this, items); }

encode::encode(const std::vector<element>& items) { make_array() = items; }

void encode_map(element& target, const char* const* pairs) {
  element::object_type& object = target.make_object();
  // Testing pairs[0] first means a null key ends the list without pairs[1] being read. The list
  // "a", "1", "b", null stores only a; a repeated key keeps its last value.
  for (; pairs[0] && pairs[1]; pairs += 2) object[pairs[0]].make_string() = pairs[1];
}

}  // namespace qorjson
