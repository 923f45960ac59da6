/*
 * Walks paths such as "list[2].b" through an element tree to make, find or remove a node.
 * split_path takes one component at a time off the front, and get and c_get loop on the rest until
 * it is empty. get creates what is missing, while c_get gives null instead. reset finds the parent
 * with c_get and removes one entry or item from it, throwing when there is none. The value getters
 * build on c_get and return a fallback when it finds no string or netbuf.
 */
#include "json/json_path.h"

#include <climits>
#include <string>

#include "base/exception.h"
#include "json/element.h"

namespace qorjson {

namespace {

const char invalid_path_e[] = "invalid_path";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A decimal int at the start of `text` after blanks, with an optional sign;
// 0 when no number begins it, the nearest limit when it does not fit.
int read_index(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // One more than INT_MAX is let through so that "-2147483648" comes out exact. Anything larger
    // stops the loop, which keeps value far from overflow, and is clamped below: "99999999999"
    // stops at 9999999999 and gives INT_MAX.
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The item an index component selects for creating lookup, made as needed.
element& make_item(element::array_type& items, const path_component& component) {
  if (component.end_of_array) {
    // "[+]" puts the new item in front of a non-empty array, while "[]" appends it.
    if (component.insert && !items.empty()) return *items.emplace(items.begin());
    return items.emplace_back();
  }
  const int n = component.index;
  if (n < 0) throw vopa::exception(invalid_path_e);
  const std::size_t position = static_cast<std::size_t>(n);
  if (position >= items.size()) {
    // With 3 items, index 5 needs 5 + 1 - 3 = 3 new ones. The limit keeps a single large index
    // from forcing a huge allocation. A "+" makes no difference past the end.
    if (position + 1 - items.size() > static_cast<std::size_t>(element::max_path_growth)) {
      throw vopa::exception(invalid_path_e);
    }
    items.resize(position + 1);
  } else if (component.insert) {
    items.emplace(items.begin() + n);
  }
  return items[position];
}

// The item an index component selects for lookup without creation.
const element* find_item(const element::array_type& items, const path_component& component) {
  // insert plays no part in lookup: "[+2]" finds item 2, and both "[]" and "[+]" find the last
  // item.
  if (component.end_of_array) return items.empty() ? nullptr : &items.back();
  if (component.index < 0 || static_cast<std::size_t>(component.index) >= items.size()) return nullptr;
  return &items[static_cast<std::size_t>(component.index)];
}

// Removes the item an index component selects.
void remove_item(element* array, const path_component& component) {
  // The kind is tested before make_array is called, so a failed removal does not touch an element
  // of another kind.
  element::array_type* items = array && array->kind() == kind_array ? &array->make_array() : nullptr;
  if (!items || items->empty()) throw vopa::exception(invalid_path_e);
  if (component.end_of_array) {
    items->pop_back();
    return;
  }
  if (component.index < 0 || static_cast<std::size_t>(component.index) >= items->size()) {
    throw vopa::exception(invalid_path_e);
  }
  items->erase(items->begin() + component.index);
}

// The string or netbuf element at the path, or null; *found (when given)
// tells which.
const element* bytes_at(const element& root, std::string_view path, bool* found) {
  const element* e = root.c_get(path);
  if (e && e->kind() != kind_string && e->kind() != kind_netbuf) e = nullptr;
  if (found) *found = e != nullptr;
  return e;
}

}  // namespace

// The key and the rest are views into path, so its characters must outlive both.
path_component split_path(std::string_view path, std::string_view& rest) {
  // The dot is searched for before the brackets, so a dot inside brackets still splits: "a[1.5]"
  // gives the key "a[1" and the rest "5]".
  const std::size_t dot = path.find('.');
  std::string_view head = path.substr(0, dot);
  rest = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);

  path_component component;
  const std::size_t open = head.find('[');
  const std::size_t close = open == std::string_view::npos ? open : head.find(']', open);
  if (close == std::string_view::npos) {
    component.key = head;
    return component;
  }
  // The rest is cut from path, not from head, so it keeps both the index and whatever follows the
  // dot. The next call then finds "[" at position 0 and reads it as an index.
  if (open > 0) {
    component.key = head.substr(0, open);
    rest = path.substr(open);
    return component;
  }
  component.is_index = true;
  std::string_view inside = head.substr(1, close - 1);
  // The "+" goes before the number is read: "[+2]" becomes an insert at 2, and "[+]" leaves
  // nothing, which makes it an insert with end_of_array.
  if (!inside.empty() && inside.front() == '+') {
    component.insert = true;
    inside.remove_prefix(1);
  }
  if (inside.empty()) {
    component.end_of_array = true;
  } else {
    component.index = read_index(inside);
  }
  return component;
}


// An empty path gives this element itself. When an index is refused with an exception, what the
// earlier steps made stays in the tree: "a[-1]" leaves the key a behind.
element& element::get(std::string_view path) {
  element* current = this;
  while (!path.empty()) {
    std::string_view rest;
    const path_component component = split_path(path, rest);
    if (component.is_index) {
      current = &make_item(current->make_array(), component);
    } else {
      current = &current->make_object()[std::string(component.key)];
    }
    path = rest;
  }
  return *current;
}

// A missing key, an index out of range or an element of the wrong kind for the step ends the walk
// with null.
const element* element::c_get(std::string_view path) const {
  const element* current = this;
  while (current && !path.empty()) {
    std::string_view rest;
    const path_component component = split_path(path, rest);
    if (component.is_index) {
      const array_type* items = current->c_array();
      current = items ? find_item(*items, component) : nullptr;
    } else {
      const object_type* entries = current->c_object();
      if (!entries) return nullptr;
      auto found = entries->find(std::string(component.key));
      current = found == entries->end() ? nullptr : &found->second;
    }
    path = rest;
  }
  return current;
}

// Everything before the last dot must already exist. For "a.b[2]" the parent is a, the component
// is the key b and the rest is "[2]", so item 2 of b is removed and b itself stays, even if that
// empties it.
void element::reset(std::string_view path) {
  if (path.empty()) {
    destroy_();
    return;
  }
  element* parent = this;
  const std::size_t last_dot = path.rfind('.');
  if (last_dot != std::string_view::npos) {
    // The lookup leaves the tree unchanged; the parent is ours to change.
    parent = const_cast<element*>(c_get(path.substr(0, last_dot)));
    if (!parent) throw vopa::exception(invalid_path_e);
    path = path.substr(last_dot + 1);
  }
  std::string_view rest;
  const path_component component = split_path(path, rest);
  if (component.is_index) {
    remove_item(parent, component);
    return;
  }
  object_type* entries = parent->kind() == kind_object ? &parent->make_object() : nullptr;
  auto found = entries ? entries->find(std::string(component.key)) : object_type::iterator();
  // entries is tested first because found means nothing without it.
  if (!entries || found == entries->end()) throw vopa::exception(invalid_path_e);
  if (rest.empty()) {
    entries->erase(found);
  } else {
    // No dot is left in path, so a rest that is not empty comes from a key cut off before "[" and
    // always holds an index.
    std::string_view after_index;
    remove_item(&found->second, split_path(rest, after_index));
  }
}

// The byte ranges are compared directly, so the locale has no influence and bytes outside ASCII
// are refused.
bool is_plain_key(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

// A number, a container or raw javascript counts as not found. An empty stored string is found, so
// the flag tells it apart from an empty fallback.
std::string element::c_get_value_auto(std::string_view path, bool* found,
                                      const std::string& fallback) const {
  const element* e = bytes_at(*this, path, found);
  if (!e) return fallback;
  return e->kind() == kind_string ? *e->c_string() : e->c_netbuf()->to_string();
}

vopa::netbuf element::c_get_value_auto(std::string_view path, bool* found,
                                       const vopa::netbuf& fallback) const {
  const element* e = bytes_at(*this, path, found);
  if (!e) return fallback;
  return e->kind() == kind_string ? vopa::netbuf::from_string(*e->c_string()) : *e->c_netbuf();
}

}  // namespace qorjson
