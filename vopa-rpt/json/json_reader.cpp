#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "packet/packet_carrier.h"
#include "json/element.h"
#include "json/nesting.h"
#include "text/hex.h"
#include "text/unicode.h"

// The reader of the system's own JSON text: integers, strings (double or
// single quoted, only "\u" escapes) and null as scalars. It is narrower than
// standard JSON on purpose: it reads back exactly what to_javascript writes.

namespace qorjson {

namespace {

[[noreturn]] void fail(const char* why, std::ptrdiff_t at) {
  vopa::exception e = vopa::exception::function("parse_json");
  e.stream() << ": " << why << " at byte " << at;
  throw e;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Four bytes as one UTF-16 code unit; a byte that is not a hexadecimal digit
// counts as 0.
unsigned hex_unit(const char* p) {
  unsigned unit = 0;
  for (int i = 0; i < 4; ++i) unit = unit * 16 + static_cast<unsigned>(riro::dehex(p[i]));
  return unit;
}

bool is_high_surrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// True when [p, last) starts with "\u" and four more bytes.
bool at_escape(const char* p, const char* last) { return last - p >= 6 && p[0] == '\\' && p[1] == 'u'; }

// [first, last) with every "\u" and four hexadecimal digits replaced by the
// UTF-8 form of that code unit. A high and a low surrogate escape in a row
// (what the writer emits beyond the Basic Multilingual Plane) give their one
// character; a surrogate without its partner is no character and becomes
// one space. Every other backslash stays as it is.
std::string unescaped(const char* first, const char* last) {
  const void* hit = std::memchr(first, '\\', static_cast<std::size_t>(last - first));
  // Most strings have no escape and are made in one step.
  if (!hit) return std::string(first, last);
  std::string out;
  const char* p = first;
  for (; hit; hit = std::memchr(p, '\\', static_cast<std::size_t>(last - p))) {
    const char* escape = static_cast<const char*>(hit);
    if (!at_escape(escape, last)) {
      out.append(p, escape + 1);
      p = escape + 1;
      continue;
    }
    out.append(p, escape);
    p = escape + 6;
    const unsigned unit = hex_unit(escape + 2);
    wchar_t code_point = static_cast<wchar_t>(unit);
    bool is_character = !is_high_surrogate(unit) && !is_low_surrogate(unit);
    if (is_high_surrogate(unit) && at_escape(p, last)) {
      const unsigned low = hex_unit(p + 2);
      if (is_low_surrogate(low)) {
        code_point = static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        is_character = true;
        p += 6;
      }
    }
    if (is_character) {
      riro::llvm_convert_w_to_utf8(std::wstring(1, code_point), out);
    } else {
      out += ' ';
    }
  }
  out.append(p, last);
  return out;
}

// One pass over the text with an explicit stack of the containers being
// filled, so nesting costs heap, not call stack. A scalar is read whole
// where it starts; the loop only walks between the items and entries of
// containers.
class reader {
 public:
  reader(const char* text, int length)
      : m_begin(text), m_p(text), m_end(text + (length > 0 ? length : 0)) {}

  void read(element& out) {
    // The empty text, blanks alone, or a '-' at the end.
    if (!skip_blanks() || !start_value(out)) fail("unexpected end of text", m_p - m_begin);
    while (!m_stack.empty()) {
      if (m_p == m_end) fail("unexpected end of text", m_p - m_begin);
      const frame& top = m_stack.back();
      if (top.entries) {
        between_entries(*top.entries);
      } else {
        between_items(*top.items);
      }
    }
    // Bytes after a complete top-level value are not looked at.
  }

 private:
  // An open array or object: exactly one of the two is set.
  struct frame {
    element::array_type* items;
    element::object_type* entries;
  };

  void between_items(element::array_type& items) {
    const char c = *m_p;
    if (c == ']') {
      ++m_p;
      m_stack.pop_back();
    } else if (is_blank(c) || c == ',') {
      ++m_p;
    } else {
      start_value(items.emplace_back());
    }
  }

  void between_entries(element::object_type& entries) {
    const char c = *m_p;
    if (c == '}') {
      ++m_p;
      m_stack.pop_back();
    } else if (is_blank(c) || c == ',') {
      ++m_p;
    } else if (c == '"' || c == '\'') {
      std::string key = read_string();
      if (m_p == m_end) return;  // the object is left open
      if (*m_p != ':') fail("expected ':' right after the key", m_p - m_begin);
      ++m_p;
      // Our writer emits keys in order, so the end is the usual place. The
      // entry is made before it is placed, which compares keys once less
      // than placing it first.
      element& value = entries.emplace_hint(entries.end(), std::piecewise_construct,
                                            std::forward_as_tuple(std::move(key)),
                                            std::forward_as_tuple())->second;
      if (value.kind() != kind_null) value.destroy_();  // a repeated key keeps the last value
      if (skip_blanks()) start_value(value);
    } else {
      fail("expected a key or '}'", m_p - m_begin);
    }
  }

  // Skips blanks before a value; false when the text ends first.
  bool skip_blanks() {
    while (m_p < m_end && is_blank(*m_p)) ++m_p;
    return m_p < m_end;
  }

  // Reads the value that starts at a byte that is not blank: a scalar
  // completely, a container up to its first item or entry. False when the
  // text ends inside the value (a '-' as the last byte).
  bool start_value(element& e) {
    const char c = *m_p;
    switch (c) {
      case '"':
      case '\'':
        e.make_string() = read_string();
        break;
      case '[':
        open_container({&e.make_array(), nullptr});
        break;
      case '{':
        open_container({nullptr, &e.make_object()});
        break;
      case '-':
        ++m_p;
        if (m_p == m_end) return false;
        e.make_number() = read_digits(true);
        break;
      case 'n':
        if (m_end - m_p < 4 || std::memcmp(m_p, "null", 4) != 0) fail("unexpected byte", m_p - m_begin);
        m_p += 4;  // the element stays null
        break;
      default:
        if (!is_digit(c)) fail("unexpected byte", m_p - m_begin);
        e.make_number() = read_digits(false);
        break;
    }
    return true;
  }

  void open_container(frame f) {
    if (m_stack.size() >= static_cast<std::size_t>(max_depth)) throw nesting_too_deep("parse_json");
    ++m_p;
    m_stack.push_back(f);
  }

  // The digits from here on, possibly none; the first other byte is left to
  // the enclosing container. A value beyond 64 bits is refused, not wrapped.
  // So is -2^63: the packet form of a number has no magnitude 2^63, and a
  // tree that holds it could not cross a packet.
  long long read_digits(bool negative) {
    constexpr unsigned long long max = std::numeric_limits<long long>::max();
    const unsigned long long limit = max + (negative ? 1 : 0);
    unsigned long long value = 0;
    for (; m_p < m_end && is_digit(*m_p); ++m_p) {
      const unsigned digit = static_cast<unsigned>(*m_p - '0');
      if (value > (limit - digit) / 10) fail("number out of 64-bit range", m_p - m_begin);
      value = value * 10 + digit;
    }
    if (value > max) vopa::throw_packet_number_too_big();
    const long long number = static_cast<long long>(value);
    return negative ? -number : number;
  }

  // A string from its opening quote to the next byte of the same quote:
  // nothing inside escapes the quote. "\u" escapes are decoded once the
  // string is complete.
  std::string read_string() {
    const char quote = *m_p;
    const char* first = m_p + 1;
    const void* close = std::memchr(first, quote, static_cast<std::size_t>(m_end - first));
    if (!close) fail("unclosed string", m_p - m_begin);
    const char* last = static_cast<const char*>(close);
    m_p = last + 1;
    return unescaped(first, last);
  }

  const char* const m_begin;
  const char* m_p;
  const char* const m_end;
  std::vector<frame> m_stack;
};

}  // namespace

void element::parse_json(element& out, const char* text, int length) {
  out.destroy_();
  reader(text, length).read(out);
}

}  // namespace qorjson
