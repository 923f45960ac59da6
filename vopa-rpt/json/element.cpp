/*
 * Manages the one value an element owns in its union, with the kind telling which member is live.
 * Copying, moving, destroying and the make_ methods all keep to the same rule: a member is
 * constructed by hand when the element takes on a kind, and destroyed by hand before it takes on
 * another. A null element owns nothing, so take_ and copy_from_ start from one. Recursive copying
 * and comparing stop at max_depth with an exception, while destruction sets deeper containers
 * aside in a list and carries on.
 */
#include "json/element.h"

#include <climits>
#include <new>
#include <utility>

#include "base/exception.h"
#include "json/nesting.h"

namespace qorjson {

namespace {

bool is_container(const element& e) { return e.kind() == kind_array || e.kind() == kind_object; }

bool is_text_kind(value_kind kind) { return kind == kind_string || kind == kind_raw_javascript; }

bool holds_bytes(const element& e) { return e.kind() == kind_string || e.kind() == kind_netbuf; }

// True when the string or netbuf element `e` holds exactly `text`.
bool holds_text(const element& e, const std::string& text) {
  if (e.kind() == kind_string) return *e.c_string() == text;
  // compare takes an int length, so text longer than INT_MAX is not handed to it and counts as
  // different.
  return text.size() <= static_cast<std::size_t>(INT_MAX) &&
         e.c_netbuf()->compare(text.data(), static_cast<int>(text.size())) == 0;
}

}  // namespace

vopa::exception nesting_too_deep(const char* operation) {
  vopa::exception e = vopa::exception::function(operation);
  e.stream() << ": nested deeper than " << max_depth << " levels";
  return e;
}

element::element(const element& other) { copy_from_(other, 0); }

element::element(element&& other) noexcept { take_(other); }

element& element::operator=(const element& other) {
  if (this == &other) return *this;
  // `other` may live inside this tree, so copy it before the old value goes.
  element copy(other);
  // If the copy above throws, this element still has its old value. After the swap, copy holds the
  // old value and frees it on return.
  swap(copy);
  return *this;
}

element& element::operator=(element&& other) noexcept {
  // Emptying `other` into a local first covers a source that lives inside this tree, and also
  // self-move: the value goes to taken and comes back with the swap.
  element taken(std::move(other));
  swap(taken);
  return *this;
}

void element::swap(element& other) noexcept {
  // Moving out leaves this element null, as take_ requires; take_ in turn leaves `other` null,
  // ready for the second call.
  element mine(std::move(*this));
  take_(other);
  other.take_(mine);
}

// This element must be null on entry, because a value it still owned would be overwritten without
// being freed.
void element::take_(element& other) noexcept {
  switch (other.m_kind) {
    case kind_string:
    case kind_raw_javascript:
      // The union runs no constructors or destructors for its members, so the string is built in
      // place here and the emptied source is destroyed by hand.
      new (&m_value.text) std::string(std::move(other.m_value.text));
      other.m_value.text.~basic_string();
      other.m_value.number = 0;
      break;
    case kind_array:
      new (&m_value.array) array_type(std::move(other.m_value.array));
      other.m_value.array.~array_type();
      other.m_value.number = 0;
      break;
    case kind_object:
      new (&m_value.object) object_type(std::move(other.m_value.object));
      other.m_value.object.~object_type();
      other.m_value.number = 0;
      break;
    case kind_netbuf:
    case kind_raw_javascript_nb:
      m_value.buffer = other.m_value.buffer;
      break;
    default:
      m_value.number = other.m_value.number;
      break;
  }
  // Making `other` null is what hands over a buffer: both elements hold the pointer for a moment,
  // but a null element never frees it.
  m_kind = std::exchange(other.m_kind, kind_null);
}

void element::copy_from_(const element& other, int depth) {
  switch (other.m_kind) {
    case kind_null:
      return;
    case kind_string:
    case kind_raw_javascript:
      new (&m_value.text) std::string(other.m_value.text);
      break;
    case kind_number:
      m_value.number = other.m_value.number;
      break;
    case kind_netbuf:
    case kind_raw_javascript_nb:
      m_value.buffer = new vopa::netbuf(*other.m_value.buffer);
      break;
    case kind_array: {
      // The outermost container has depth 0, so 512 nested containers are copied and the 513th
      // throws.
      if (depth >= max_depth) throw nesting_too_deep("copy_from_");
      // The items start out null, as copy_from_ requires. They are built in a local, so a throw
      // further down frees those already copied and leaves this element null.
      array_type items(other.m_value.array.size());
      for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].copy_from_(other.m_value.array[i], depth + 1);
      }
      new (&m_value.array) array_type(std::move(items));
      break;
    }
    case kind_object: {
      if (depth >= max_depth) throw nesting_too_deep("copy_from_");
      object_type entries;
      for (const auto& [key, item] : other.m_value.object) {
        // The source is walked in key order, so each new key belongs at the end and the hint
        // spares the search.
        entries.emplace_hint(entries.end(), key, element())->second.copy_from_(item, depth + 1);
      }
      new (&m_value.object) object_type(std::move(entries));
      break;
    }
    default:
      throw vopa::exception::function("copy_from_");
  }
  // Set last: if anything above throws, the kind is still null and no half-built value is ever
  // destroyed.
  m_kind = other.m_kind;
}

void element::destroy_() {
  if (m_kind == kind_null) return;
  // Nested containers are taken apart by direct calls as far as max_depth
  // below this element; deeper ones wait in `deeper` and are taken apart
  // from there, so no depth reaches the call stack. The list stays empty for
  // every tree the reader or the binary form can build.
  std::vector<element> deeper;
  release_value_(deeper, 0);
  while (!deeper.empty()) {
    // Moved out and popped before it is released, since the release may push to `deeper` and
    // reallocate the list under a reference.
    element next = std::move(deeper.back());
    deeper.pop_back();
    next.release_value_(deeper, 0);
  }
}

void element::release_value_(std::vector<element>& deeper, int depth) {
  const auto release_item = [&deeper, depth](element& item) {
    if (item.m_kind == kind_null || item.m_kind == kind_number) return;
    if (is_container(item) && depth >= max_depth) {
      // The move leaves a null item behind, so destroying the parent container does not descend
      // into it.
      deeper.push_back(std::move(item));
    } else {
      item.release_value_(deeper, depth + 1);
    }
  };
  // Each entry's node is freed right after its value, so the tree is walked
  // once; the map's own destructor would walk every node a second time.
  switch (m_kind) {
    case kind_string:
    case kind_raw_javascript:
      m_value.text.~basic_string();
      break;
    case kind_netbuf:
    case kind_raw_javascript_nb:
      delete m_value.buffer;
      break;
    case kind_array:
      for (element& item : m_value.array) release_item(item);
      m_value.array.~array_type();
      break;
    case kind_object: {
      object_type& entries = m_value.object;
      while (!entries.empty()) {
        auto node = entries.extract(entries.begin());
        release_item(node.mapped());
      }
      entries.~object_type();
      break;
    }
    default:
      break;
  }
  // Null again, so when a parent container destroys this item afterwards, the item's destructor
  // has nothing left to do.
  m_kind = kind_null;
  m_value.number = 0;
}

const std::string* element::c_string() const {
  return is_text_kind(m_kind) ? &m_value.text : nullptr;
}

const element::array_type* element::c_array() const {
  return m_kind == kind_array ? &m_value.array : nullptr;
}

const element::object_type* element::c_object() const {
  return m_kind == kind_object ? &m_value.object : nullptr;
}

const long long* element::c_number() const {
  return m_kind == kind_number ? &m_value.number : nullptr;
}

const vopa::netbuf* element::c_netbuf() const {
  return m_kind == kind_netbuf || m_kind == kind_raw_javascript_nb ? m_value.buffer : nullptr;
}

// The make_ methods share one pattern: free the old value, build the new one, then return a
// reference into the element. For text, arrays and buffers the kind changes only after the new
// value exists, so a failed allocation leaves a null element. The reference is dead once the
// element changes kind.
std::string& element::make_string() {
  if (m_kind != kind_string) {
    destroy_();
    new (&m_value.text) std::string();
    m_kind = kind_string;
  }
  return m_value.text;
}

element::array_type& element::make_array() {
  if (m_kind != kind_array) {
    destroy_();
    new (&m_value.array) array_type();
    m_kind = kind_array;
  }
  return m_value.array;
}

element::object_type& element::make_object() {
  if (m_kind != kind_object) {
    destroy_();
    new (&m_value.object) object_type();
    m_kind = kind_object;
  }
  return m_value.object;
}

long long& element::make_number() {
  if (m_kind != kind_number) {
    destroy_();
    m_kind = kind_number;
    // Needed even for a null element: take_ leaves the number of a moved-from element in place, so
    // a 7 that was moved away would otherwise show up again here.
    m_value.number = 0;
  }
  return m_value.number;
}

std::string& element::make_raw_javascript() {
  if (m_kind != kind_raw_javascript) {
    destroy_();
    new (&m_value.text) std::string();
    m_kind = kind_raw_javascript;
  }
  return m_value.text;
}

vopa::netbuf& element::make_netbuf() {
  if (m_kind != kind_netbuf) {
    destroy_();
    m_value.buffer = new vopa::netbuf();
    m_kind = kind_netbuf;
  }
  return *m_value.buffer;
}

vopa::netbuf& element::make_raw_javascript_nb() {
  if (m_kind != kind_raw_javascript_nb) {
    destroy_();
    m_value.buffer = new vopa::netbuf();
    m_kind = kind_raw_javascript_nb;
  }
  return *m_value.buffer;
}

std::string* element::as_string() {
  if (m_kind == kind_netbuf) {
    // The text is complete before the buffer is deleted, so a throw here leaves the netbuf element
    // as it was. Raw javascript in a netbuf is not converted and gives null.
    std::string text = m_value.buffer->to_string();
    delete m_value.buffer;
    new (&m_value.text) std::string(std::move(text));
    m_kind = kind_string;
  }
  return m_kind == kind_string ? &m_value.text : nullptr;
}

bool element::equal(const element& other) const { return equal_(other, 0); }

bool element::equal_(const element& other, int depth) const {
  switch (m_kind) {
    case kind_null:
      return other.m_kind == kind_null;
    case kind_number:
      return other.m_kind == kind_number && m_value.number == other.m_value.number;
    case kind_string:
      return holds_bytes(other) && holds_text(other, m_value.text);
    case kind_netbuf:
      if (other.m_kind == kind_string) return holds_text(*this, other.m_value.text);
      // Sizes are compared first, so buffers of different length are told apart without building a
      // string from one of them.
      return other.m_kind == kind_netbuf && m_value.buffer->size() == other.m_value.buffer->size() &&
             holds_text(*this, other.m_value.buffer->to_string());
    case kind_array: {
      if (other.m_kind != kind_array) return false;
      if (depth >= max_depth) throw nesting_too_deep("equal");
      const array_type& mine = m_value.array;
      const array_type& theirs = other.m_value.array;
      if (mine.size() != theirs.size()) return false;
      for (std::size_t i = 0; i < mine.size(); ++i) {
        if (!mine[i].equal_(theirs[i], depth + 1)) return false;
      }
      return true;
    }
    case kind_object: {
      if (other.m_kind != kind_object) return false;
      if (depth >= max_depth) throw nesting_too_deep("equal");
      const object_type& mine = m_value.object;
      const object_type& theirs = other.m_value.object;
      if (mine.size() != theirs.size()) return false;
      // Both maps are in key order, so equal objects match entry by entry. The size check above
      // keeps b from running past its end. For {"a":1,"b":2} against {"a":1,"c":2} the walk stops
      // at the second key.
      for (auto a = mine.begin(), b = theirs.begin(); a != mine.end(); ++a, ++b) {
        if (a->first != b->first || !a->second.equal_(b->second, depth + 1)) return false;
      }
      return true;
    }
    // Reached only when the left side is raw javascript. On the right side it simply fails the
    // kind checks above, so a number compared with raw javascript is false, while the reverse
    // throws.
    default:
      // Raw javascript has no value to compare until it is parsed.
      throw vopa::exception::function("equal");
  }
}

}  // namespace qorjson
