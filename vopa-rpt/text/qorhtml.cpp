#include "text/qorhtml.h"

#include <algorithm>
#include <vector>

#include "base/tokens.h"
#include "text/html_escape.h"
#include "text/unicode.h"

namespace vopa {
namespace {

constexpr std::size_t npos = std::wstring::npos;

// Reads the attributes of a tag's inner text after its name.
void parse_attributes(const std::wstring& inner, std::size_t i, qorhtml_attributes& attributes) {
  const std::size_t n = inner.size();
  while (i < n) {
    if (inner[i] == L' ') {
      ++i;
      continue;
    }
    const std::size_t name_start = i;
    while (i < n && inner[i] != L' ' && inner[i] != L'=') ++i;
    std::wstring name = inner.substr(name_start, i - name_start);
    std::wstring value;
    if (i < n && inner[i] == L'=') {
      ++i;
      if (i < n && (inner[i] == L'"' || inner[i] == L'\'')) {
        const wchar_t quote = inner[i++];
        for (; i < n && inner[i] != quote; ++i) {
          if (inner[i] == L'\\' && i + 1 < n) ++i;
          value += inner[i];
        }
        if (i < n) ++i;  // the closing quote
      } else {
        const std::size_t value_start = i;
        while (i < n && inner[i] != L' ') ++i;
        value = inner.substr(value_start, i - value_start);
      }
    }
    attributes[std::move(name)] = std::move(value);
  }
}

bool is_hex_digit(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// The hexadecimal digits that a "%x" scan reads from the start of value
// (white space, a sign and a 0x prefix skipped); empty when it reads none.
std::wstring hex_number(const std::wstring& value) {
  std::size_t i = 0;
  while (i < value.size() && (value[i] == L' ' || (value[i] >= L'\t' && value[i] <= L'\r'))) ++i;
  if (i < value.size() && (value[i] == L'+' || value[i] == L'-')) ++i;
  if (value.size() - i >= 3 && value[i] == L'0' && (value[i + 1] == L'x' || value[i + 1] == L'X') &&
      is_hex_digit(value[i + 2]))
    i += 2;
  std::size_t end = i;
  while (end < value.size() && is_hex_digit(value[end])) ++end;
  return value.substr(i, end - i);
}

std::string utf8(const std::wstring& text) { return riro::from_wide(riro::RIRO_CP_UTF8, text); }

// The tags open in the HTML being written, innermost last.
class open_tags {
 public:
  explicit open_tags(std::string& html) : m_html(html) {}

  void open(const std::wstring& name) { m_names.push_back(name); }

  // Closes name and everything opened inside it; a name that is not open is
  // ignored.
  void close(const std::wstring& name) {
    if (std::find(m_names.begin(), m_names.end(), name) == m_names.end()) return;
    for (;;) {
      const std::wstring top = m_names.back();
      pop();
      if (top == name) return;
    }
  }

  void close_all() {
    while (!m_names.empty()) pop();
  }

  bool empty() const { return m_names.empty(); }

 private:
  void pop() {
    m_html += "</" + utf8(m_names.back()) + '>';
    m_names.pop_back();
  }

  std::string& m_html;
  std::vector<std::wstring> m_names;
};

}  // namespace

bool qorhtml_next_tag(const std::wstring& text, std::size_t& position, std::wstring& out,
                      qorhtml_attributes& attributes) {
  if (position >= text.size()) {
    out.clear();
    position = npos;
    return false;
  }
  if (text[position] != L'<') {
    const std::size_t next = text.find(L'<', position);
    out = text.substr(position, next == npos ? npos : next - position);
    position = next;
    return false;
  }
  const std::size_t close = text.find(L'>', position + 1);
  if (close == npos) {
    out = text.substr(position);
    position = npos;
    return false;
  }

  std::wstring inner = text.substr(position + 1, close - position - 1);
  position = close + 1;
  const bool empty_element = !inner.empty() && inner.back() == L'/';
  if (empty_element) inner.pop_back();
  const std::size_t space = inner.find(L' ');
  out = inner.substr(0, space);
  if (space != npos) parse_attributes(inner, space + 1, attributes);
  if (empty_element && (out.empty() || out.back() != L'/')) out += L'/';
  return true;
}

std::string qorhtml_2_html(const std::string& text) {
  const std::wstring wide = riro::to_wide(riro::RIRO_CP_UTF8, text);
  std::string html;
  open_tags tags(html);
  int links = 0;

  std::size_t position = 0;
  std::wstring item;
  qorhtml_attributes attributes;
  while (position != npos) {
    attributes.clear();
    if (!qorhtml_next_tag(wide, position, item, attributes)) {
      std::string run = utf8(item);
      // A run never starts with '<'; only the rest after a tag without its
      // '>' does. A '<' there would take the closing tags added at the end
      // into a tag of its own.
      if (!item.empty() && item.front() == L'<' && !tags.empty()) replace_all(run, "<", "&lt;");
      html += run;
    } else if (item == L"br" || item == L"br/") {
      html += "<br/>";
    } else if (item == L"cl" || item == L"cl/") {
      tags.close_all();
    } else if (item == L"b" || item == L"i" || item == L"u") {
      tags.open(item);
      html += '<' + utf8(item) + '>';
    } else if (item == L"font") {
      tags.open(item);
      html += "<font";
      // Only the digits go out, so a colour value cannot add attributes.
      const std::wstring color = hex_number(attributes[L"color"]);
      if (!color.empty()) html += " color=\"#" + utf8(color) + '"';
      html += '>';
    } else if (item == L"a") {
      tags.open(item);
      html += "<a";
      add_attribute_html(html, "_TC", "href_" + std::to_string(links++));
      add_attribute_html(html, "href", utf8(attributes[L"href"]));
      html += '>';
    } else if (item == L"/b" || item == L"/i" || item == L"/u" || item == L"/font" ||
               item == L"/a") {
      tags.close(item.substr(1));
    }
    // Every other tag (img, ellipsis, ...) is dropped.
  }
  tags.close_all();
  return html;
}

std::wstring qorhtml_as_guitext(const std::wstring& text) {
  std::wstring out;
  std::size_t position = 0;
  std::wstring item;
  qorhtml_attributes attributes;
  while (position != npos) {
    attributes.clear();
    if (!qorhtml_next_tag(text, position, item, attributes))
      out += item;
    else if (item == L"br" || item == L"br/")
      out += L'\n';
  }
  return out;
}

}  // namespace vopa
