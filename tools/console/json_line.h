#pragma once

#include <string>

namespace qor_console {

// One JSON object written field by field, in the order the fields are
// added: the console's report lines keep their keys in a fixed order, which
// a map-based document would sort. Keys and texts are escaped by the JSON
// writer of qorjson.
class json_line {
 public:
  json_line& text(const std::string& key, const std::string& value);
  json_line& number(const std::string& key, long long value);
  json_line& object(const std::string& key, const json_line& inner);
  // A value that is JSON text already (the caller's to get right).
  json_line& json(const std::string& key, const std::string& json_value);

  // The object's text, "{...}", without a line end.
  std::string str() const { return "{" + m_body + "}"; }

 private:
  void add(const std::string& key, const std::string& json_value);

  std::string m_body;
};

// A JSON string literal of text, quotes included.
std::string json_text(const std::string& text);

}  // namespace qor_console
