/*
 * Writes a tree as JSON text by appending to a netbuf in one recursive walk that both
 * to_javascript forms share. An exception in the middle of the walk leaves the text appended so
 * far in the buffer.
 */
#include <charconv>
#include <string>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "json/element.h"
#include "json/nesting.h"
#include "text/js_string.h"

// The compact JSON text of a tree: no blanks, keys in order, every string
// through the script-string quoting, so the reader takes it back as it was.

namespace qorjson {

namespace {

// The longest value, -9223372036854775808, has 20 characters, so 24 bytes suffice and to_chars
// cannot fail here. It writes no terminator, hence the explicit length.
void append_number(vopa::netbuf& out, long long value) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<int>(end.ptr - digits));
}

void write(const element& e, vopa::netbuf& out, int depth) {
  switch (e.kind()) {
    case kind_null:
      out.append("null", 4);
      return;
    case kind_string:
      vopa::js_string_append(out, *e.c_string(), true, true);
      return;
    // Written as a quoted string, so the reader gives it back as a string element, not as a
    // netbuf.
    case kind_netbuf:
      vopa::js_string_append(out, e.c_netbuf()->to_string(), true, true);
      return;
    case kind_number:
      append_number(out, *e.c_number());
      return;
    // Raw text goes in without quoting, so the output is only well formed if that text is.
    case kind_raw_javascript:
      out.append(*e.c_string());
      return;
    case kind_raw_javascript_nb:
      out.append(*e.c_netbuf());
      return;
    case kind_array: {
      // An element inside n containers has depth n, so max_depth levels pass and the next one
      // throws, the same limit the reader puts on its stack.
      if (depth >= max_depth) throw nesting_too_deep("to_javascript");
      out.append('[');
      bool first = true;
      for (const element& item : *e.c_array()) {
        if (!first) out.append(',');
        first = false;
        write(item, out, depth + 1);
      }
      out.append(']');
      return;
    }
    case kind_object: {
      if (depth >= max_depth) throw nesting_too_deep("to_javascript");
      out.append('{');
      bool first = true;
      for (const auto& [key, value] : *e.c_object()) {
        if (!first) out.append(',');
        first = false;
        vopa::js_string_append(out, key, true, true);
        out.append(':');
        write(value, out, depth + 1);
      }
      out.append('}');
      return;
    }
  }
  // Reached only when the kind matches no case above.
  throw vopa::exception::function("to_javascript");
}

}  // namespace

void element::to_javascript(vopa::netbuf& out) const { write(*this, out, 0); }

std::string element::to_javascript() const {
  vopa::netbuf out;
  to_javascript(out);
  return out.to_string();
}

}  // namespace qorjson
