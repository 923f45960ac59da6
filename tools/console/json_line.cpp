#include "tools/console/json_line.h"

#include "json/element.h"

namespace qor_console {

std::string json_text(const std::string& text) {
  qorjson::element value;
  value.make_string() = text;
  return value.to_javascript();
}

json_line& json_line::text(const std::string& key, const std::string& value) {
  add(key, json_text(value));
  return *this;
}

json_line& json_line::number(const std::string& key, long long value) {
  add(key, std::to_string(value));
  return *this;
}

json_line& json_line::json(const std::string& key, const std::string& json_value) {
  add(key, json_value);
  return *this;
}

json_line& json_line::object(const std::string& key, const json_line& inner) {
  add(key, inner.str());
  return *this;
}

void json_line::add(const std::string& key, const std::string& json_value) {
  if (!m_body.empty()) m_body += ',';
  m_body += json_text(key);
  m_body += ':';
  m_body += json_value;
}

}  // namespace qor_console
