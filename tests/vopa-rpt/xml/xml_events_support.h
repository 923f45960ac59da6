#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "xml/xml_sax_events.h"

// Event receivers for the XML tests.
namespace xml_test {

// Records every event in a short notation:
//   begin "<name", attribute "@name=value", children ">", end "</name",
//   end_empty "/>", text "t:text", comment "c:text".
class event_trace : public vopa::xml_sax_events {
 public:
  std::vector<std::string> events;

  void xml_sax_element_begin(const std::string& name) override { events.push_back("<" + name); }
  void xml_sax_element_attribute(const std::string& name, const std::string& value) override {
    events.push_back("@" + name + "=" + value);
  }
  void xml_sax_element_children() override { events.push_back(">"); }
  void xml_sax_element_end(const std::string& name) override { events.push_back("</" + name); }
  void xml_sax_element_end_empty() override { events.push_back("/>"); }
  void xml_sax_text(const std::string& text) override { events.push_back("t:" + text); }
  void xml_sax_comment(const std::string& text) override { events.push_back("c:" + text); }
};

// Writes the events of a document without namespaces in the form that
// `xmllint --c14n` prints (W3C Canonical XML with comments): attributes
// sorted by name, every element as a start and an end tag, text outside the
// root dropped, comments before the root followed and after it preceded by
// a line feed, and the canonical character references.
class canonical_form : public vopa::xml_sax_events {
 public:
  std::string out;

  void xml_sax_element_begin(const std::string& name) override {
    m_open.push_back(name);
    m_attributes.clear();
  }
  void xml_sax_element_attribute(const std::string& name, const std::string& value) override {
    m_attributes.emplace_back(name, value);
  }
  void xml_sax_element_children() override { write_start_tag(); }
  void xml_sax_element_end(const std::string& name) override {
    out += "</" + name + ">";
    close();
  }
  void xml_sax_element_end_empty() override {
    write_start_tag();
    out += "</" + m_open.back() + ">";
    close();
  }
  void xml_sax_text(const std::string& text) override {
    if (m_open.empty()) return;
    for (const char c : text) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#xD;"; break;
        default: out += c; break;
      }
    }
  }
  void xml_sax_comment(const std::string& text) override {
    const bool before_root = m_open.empty() && !m_root_done;
    const bool after_root = m_open.empty() && m_root_done;
    if (after_root) out += '\n';
    out += "<!--" + text + "-->";
    if (before_root) out += '\n';
  }

 private:
  void write_start_tag() {
    std::sort(m_attributes.begin(), m_attributes.end());
    out += "<" + m_open.back();
    for (const auto& [name, value] : m_attributes) {
      out += " " + name + "=\"";
      for (const char c : value) {
        switch (c) {
          case '&': out += "&amp;"; break;
          case '<': out += "&lt;"; break;
          case '"': out += "&quot;"; break;
          case '\t': out += "&#x9;"; break;
          case '\n': out += "&#xA;"; break;
          case '\r': out += "&#xD;"; break;
          default: out += c; break;
        }
      }
      out += '"';
    }
    out += ">";
    m_attributes.clear();
  }
  void close() {
    m_open.pop_back();
    if (m_open.empty()) m_root_done = true;
  }

  std::vector<std::string> m_open;
  std::vector<std::pair<std::string, std::string>> m_attributes;
  bool m_root_done = false;
};

}  // namespace xml_test
