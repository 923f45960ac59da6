/*
 * Turns short notation into element trees and trees back into text for the tests. The reader
 * descends recursively, moving one position through the text and filling the element it is handed;
 * write() walks a tree the same way and appends to one string. Bad notation throws a standard
 * exception and not vopa::exception, so a typing error in a case does not pass for an expected
 * failure.
 */
#pragma once

#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/element.h"

// Trees written in a small JSON notation, so cases read like the trees they
// build: null, integers, "strings" without escapes, arrays and objects.
// text() writes netbuf elements as nb"..." and raw javascript as raw(...),
// so that a case sees the kind, not only the bytes.
namespace tree_text {

class reader {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit reader(std::string_view text) : m_text(text) {}

  qorjson::element read() {
    qorjson::element e;
    value(e);
    blanks();
    if (m_pos != m_text.size()) fail();
    return e;
  }

 private:
  void value(qorjson::element& e) {
    blanks();
    if (m_pos >= m_text.size()) fail();
    const char c = m_text[m_pos];
    if (c == '"') {
      e.make_string() = quoted();
    } else if (c == '[') {
      ++m_pos;
      e.make_array();
      while (!take(']')) {
        // The comma is optional, so "[1 2]" reads as two elements. After a trailing comma, as in
        // "[1,]", value() meets the bracket and throws.
        take(',');
        value(e.make_array().emplace_back());
      }
    } else if (c == '{') {
      ++m_pos;
      e.make_object();
      while (!take('}')) {
        take(',');
        blanks();
        std::string key = quoted();
        if (!take(':')) fail();
        value(e.make_object()[key]);
      }
    } else if (m_text.substr(m_pos, 4) == "null") {
      // A null leaves the element as it is, which relies on its being new: {"a":1,"a":null} keeps
      // the 1.
      m_pos += 4;
    } else {
      std::size_t used = 0;
      // The number parser gets all the remaining text and reports how much it used: "12,3]" gives
      // 12 and moves on by 2. Anything that is no number throws here.
      e.make_number() = std::stoll(std::string(m_text.substr(m_pos)), &used);
      m_pos += used;
    }
  }

  std::string quoted() {
    if (!take('"')) fail();
    const std::size_t end = m_text.find('"', m_pos);
    if (end == std::string_view::npos) fail();
    std::string s(m_text.substr(m_pos, end - m_pos));
    m_pos = end + 1;
    return s;
  }

  // Blanks are skipped even when the character does not match.
  bool take(char c) {
    blanks();
    if (m_pos < m_text.size() && m_text[m_pos] == c) {
      ++m_pos;
      return true;
    }
    return false;
  }

  void blanks() {
    while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
  }

  [[noreturn]] void fail() { throw std::invalid_argument("bad test tree: " + std::string(m_text)); }

  std::string_view m_text;
  std::size_t m_pos = 0;
};

inline qorjson::element tree(std::string_view text) { return reader(text).read(); }

inline void write(const qorjson::element& e, std::string& out) {
  switch (e.kind()) {
    case qorjson::kind_null:
      out += "null";
      break;
    case qorjson::kind_string:
      // Nothing is escaped, so a quote inside the string appears bare.
      out += '"' + *e.c_string() + '"';
      break;
    case qorjson::kind_number:
      out += std::to_string(*e.c_number());
      break;
    case qorjson::kind_netbuf:
      out += "nb\"" + e.c_netbuf()->to_string() + '"';
      break;
    case qorjson::kind_raw_javascript:
      out += "raw(" + *e.c_string() + ")";
      break;
    case qorjson::kind_raw_javascript_nb:
      out += "raw(" + e.c_netbuf()->to_string() + ")";
      break;
    case qorjson::kind_array: {
      out += '[';
      const char* comma = "";
      for (const qorjson::element& item : *e.c_array()) {
        out += comma;
        write(item, out);
        comma = ",";
      }
      out += ']';
      break;
    }
    case qorjson::kind_object: {
      out += '{';
      const char* comma = "";
      for (const auto& [key, item] : *e.c_object()) {
        out += comma;
        out += '"' + key + "\":";
        write(item, out);
        comma = ",";
      }
      out += '}';
      break;
    }
  }
}

inline std::string text(const qorjson::element& e) {
  std::string out;
  write(e, out);
  return out;
}

}  // namespace tree_text
