/*
 * Reads one JSON object in a single pass over the text, building no general tree. A small reader
 * with one cursor knows just objects and strings, and the two entry points decide what a member's
 * value may be by handing the object reader a function for it. A step that fails returns false up
 * through its callers, and the first reason recorded becomes the error text. A result is handed
 * out only after the whole text has been read.
 */
#include "tools/relay/command_json.h"

#include <cstdint>

namespace standin {
namespace {

// The cursor m_at never passes the end of m_text; hex4's subtraction and unicode's substr both
// rely on that. The text is only viewed, so it must outlive the reader.
class json_reader {
 public:
  explicit json_reader(std::string_view text) : m_text(text) {}

  // { "key": value, ... } where read_value reads each value.
  template <class Map, class ReadValue>
  bool object(Map& into, ReadValue read_value) {
    if (!take('{')) return fail("an object must begin with {");
    if (take('}')) return true;
    for (;;) {
      std::string key;
      if (!string(key)) return false;
      if (!take(':')) return fail("a member's name must be followed by :");
      // A fresh value for each member, so a repeated name replaces the earlier object instead of
      // merging with it: {"a":{"x":"1"},"a":{"y":"2"}} leaves "a" with just "y".
      typename Map::mapped_type value{};
      if (!read_value(value)) return false;
      into.insert_or_assign(std::move(key), std::move(value));
      if (take('}')) return true;
      // A member must follow the comma: {"a":"1",} fails in string(), which finds } where a quote
      // should be.
      if (!take(',')) return fail("members must be separated by ,");
    }
  }

  bool string(std::string& out) {
    if (!take('"')) return fail("a string must begin with \"");
    for (;;) {
      if (m_at >= m_text.size()) return fail("a string must end with \"");
      const char c = m_text[m_at++];
      if (c == '"') return true;
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
      // and be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return fail("a string may not hold a control character");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (m_at >= m_text.size()) return fail("a string must end with \"");
      const char escape = m_text[m_at++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!unicode(out)) return false;
          break;
        default:
          return fail("unknown escape in a string");
      }
    }
  }

  // Only blanks may follow.
  bool end() {
    blanks();
    return m_at == m_text.size() || fail("nothing may follow the object");
  }

  const std::string& error() const { return m_error; }

 private:
  void blanks() {
    while (m_at < m_text.size() &&
           (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\r' || m_text[m_at] == '\n'))
      ++m_at;
  }
  // A miss records no error, because object() also uses take() to ask which token comes next.
  bool take(char c) {
    blanks();
    if (m_at >= m_text.size() || m_text[m_at] != c) return false;
    ++m_at;
    return true;
  }
  bool fail(const char* why) {
    if (m_error.empty()) m_error = why;
    return false;
  }

  bool hex4(std::uint32_t& unit) {
    if (m_text.size() - m_at < 4) return fail("\\u takes four hexadecimal digits");
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = m_text[m_at++];
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        unit |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        unit |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return fail("\\u takes four hexadecimal digits");
      }
    }
    return true;
  }

  bool unicode(std::string& out) {
    std::uint32_t code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xdc00 && code <= 0xdfff) return fail("a low surrogate without a high one");
    if (code >= 0xd800 && code <= 0xdbff) {
      std::uint32_t low = 0;
      // Two escapes are needed for one character here. At the end of the text substr gives an
      // empty view, so the comparison fails without reading past it.
      if (m_text.substr(m_at, 2) != "\\u") return fail("a high surrogate without a low one");
      m_at += 2;
      if (!hex4(low)) return false;
      if (low < 0xdc00 || low > 0xdfff) return fail("a high surrogate without a low one");
      code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
    }
    // Writes the code point as UTF-8 in one to four bytes: 0xe9 falls in the second case and
    // becomes 0xc3 0xa9.
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
    return true;
  }

  std::string_view m_text;
  std::size_t m_at = 0;
  std::string m_error;
};

}  // namespace

std::optional<command_json::strings> command_json::parse_strings(std::string_view text, std::string& error) {
  json_reader reader(text);
  strings read;
  if (reader.object(read, [&](std::string& value) { return reader.string(value); }) && reader.end())
    return read;
  error = reader.error();
  return std::nullopt;
}

std::optional<command_json::objects> command_json::parse_objects(std::string_view text, std::string& error) {
  json_reader reader(text);
  objects read;
  // The inner object is read by the same reader, so the cursor simply moves on through it and its
  // error is the one reported.
  const auto inner = [&](strings& value) {
    return reader.object(value, [&](std::string& text_value) { return reader.string(text_value); });
  };
  if (reader.object(read, inner) && reader.end()) return read;
  error = reader.error();
  return std::nullopt;
}

}  // namespace standin
