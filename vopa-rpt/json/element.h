#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "netbuf/netbuf.h"

namespace qorjson {

// The kind numbers are part of the binary form and cross module boundaries:
// they never change.
enum value_kind : std::int32_t {
  kind_null = 0,
  kind_string = 1,               // std::string of bytes (UTF-8 by convention)
  kind_array = 2,                // std::vector<element>
  kind_object = 3,               // std::map<std::string, element>, keys in byte order
  kind_number = 4,               // signed 64-bit integer
  kind_raw_javascript = 5,       // std::string of JSON text that writers emit as it stands
  kind_netbuf = 6,               // netbuf of bytes; equal to a string with the same bytes
  kind_raw_javascript_nb = 7,    // netbuf of JSON text that writers emit as it stands
};

// Containers deeper than this are refused wherever a tree is copied,
// compared, merged, encoded or decoded, so that input from outside cannot
// exhaust the call stack. Destruction works at any depth.
constexpr int max_depth = 512;

// A JSON-like value: a kind and, for every kind but null, one owned value.
// There is no boolean kind and no fractional number.
//
// Copying copies the whole tree (a netbuf value shares its chunks). An
// element is a plain value without a lock.
//
// Paths address elements below this one: components separated by ".", each
// a key ("name"), an index ("[2]"; "[]" is the end of the array, "[+2]" and
// "[+]" insert), or a key followed by an index ("list[2]"). The empty path
// names the element itself. Keys that contain "." cannot be addressed.
class element {
 public:
  using array_type = std::vector<element>;
  using object_type = std::map<std::string, element>;

  element() noexcept = default;
  element(const element& other);
  element(element&& other) noexcept;
  // Destroys the old value, then copies.
  element& operator=(const element& other);
  element& operator=(element&& other) noexcept;
  ~element() {
    if (m_kind != kind_null) destroy_();
  }

  // Exchanges kind and value.
  void swap(element& other) noexcept;

  value_kind kind() const { return m_kind; }

  // Read access: the value when the element has a matching kind, else null.
  const std::string* c_string() const;    // string and raw javascript
  const array_type* c_array() const;
  const object_type* c_object() const;
  const long long* c_number() const;
  const vopa::netbuf* c_netbuf() const;   // netbuf and raw javascript netbuf

  // The value of that kind. An element of that kind keeps its value; any
  // other value is destroyed and an empty one (empty text, array, object or
  // buffer, or 0) takes its place.
  std::string& make_string();
  array_type& make_array();
  object_type& make_object();
  long long& make_number();
  std::string& make_raw_javascript();
  vopa::netbuf& make_netbuf();
  vopa::netbuf& make_raw_javascript_nb();

  // Turns a netbuf element into a string element with the same bytes, in
  // place; returns the string of a string element, else null.
  std::string* as_string();

  // Frees the value; the element becomes null. Its calls nest at most
  // max_depth deep, so trees of any depth can be destroyed.
  void destroy_();

  // Creating lookup: converts whatever stands in the way into the object or
  // array the path needs and adds missing entries and items as null. Throws
  // "invalid_path" for a negative index and for an index that would grow an
  // array by more than max_path_growth items at once.
  element& get(std::string_view path);
  element& operator[](std::string_view path) { return get(path); }

  // Non-creating lookup: the element, or null when the path leads nowhere.
  const element* c_get(std::string_view path) const;

  // Removes the addressed element from its parent; the empty path makes this
  // element null. Throws "invalid_path" when there is nothing to remove.
  void reset(std::string_view path);

  // The bytes of the string or netbuf element at the path, else the
  // fallback; *found (when given) tells which.
  std::string c_get_value_auto(std::string_view path, bool* found,
                               const std::string& fallback) const;
  // As above as a buffer: a string is copied, a netbuf is shared.
  vopa::netbuf c_get_value_auto(std::string_view path, bool* found,
                                const vopa::netbuf& fallback) const;

  // Deep comparison. Strings and netbufs compare by bytes with each other;
  // every other kind equals only its own kind. Throws when this element is
  // raw javascript ("equal").
  bool equal(const element& other) const;

  // The binary form in the packet encoding: the value, then the kind as a
  // signed 32-bit integer. Raw javascript is parsed and written as the tree
  // it describes; a netbuf travels as a string.
  void push(vopa::netbuf& buffer) const;
  // Reads one element written by push from the end of the buffer into this
  // element (callers pass a null one). Strings become netbuf elements when
  // strings_as_netbuf is set. On failure the element may hold a partial
  // tree.
  void pop(vopa::netbuf& buffer, bool strings_as_netbuf);

  // The JSON text forms; they live with the JSON text reader and writer.
  // Parses exactly `length` bytes into `out`, which is made null first.
  static void parse_json(element& out, const char* text, int length);
  // Appends the compact text.
  void to_javascript(vopa::netbuf& out) const;
  std::string to_javascript() const;

  // An index may extend an array by at most this many items in one step.
  static constexpr int max_path_growth = 65536;

 private:
  // Strings and containers live in the element itself: a short string
  // costs no allocation and a container none beyond its items' storage.
  // The active member follows the kind: `text` for string and raw
  // javascript, `array`, `object`, `buffer` for both netbuf kinds, and
  // `number` for number and null.
  union value {
    value() noexcept : number(0) {}
    ~value() {}
    std::string text;
    array_type array;
    object_type object;
    long long number;
    vopa::netbuf* buffer;
  };

  // Moves the kind and value of `other` into this null element; `other`
  // becomes null.
  void take_(element& other) noexcept;
  // Fills this null element with a copy of `other`, which stands `depth`
  // containers deep in the tree being copied.
  void copy_from_(const element& other, int depth);
  // Frees the value, which stands `depth` containers below the element
  // being destroyed, and its nested values; containers below max_depth go
  // to `deeper` for destroy_.
  void release_value_(std::vector<element>& deeper, int depth);
  bool equal_(const element& other, int depth) const;
  void push_(vopa::netbuf& buffer, int depth) const;
  void pop_(vopa::netbuf& buffer, bool strings_as_netbuf, int depth);

  value_kind m_kind = kind_null;
  value m_value;
  // Not used: it makes the element 64 bytes, and so the node of an object
  // entry (tree links, key and element) larger than the 128-byte chunks
  // that glibc's allocator keeps in per-size lists without merging them.
  // Larger chunks merge with their free neighbours when freed, so a freed
  // tree leaves contiguous memory behind and the next one is built in
  // address order; from the unmerged lists a large tree comes out scattered
  // over the heap and took three to four times as long to parse.
  char m_node_padding[8] = {};
};

inline void swap(element& a, element& b) noexcept { a.swap(b); }

}  // namespace qorjson
