/*
 * Builds the typed accessors on the two virtual operations get_element and set_element. A read
 * copies the element out and then converts that copy, so the conversion runs after the document's
 * lock is released. A write encodes the text, map or list into one element first and stores it
 * with a single call; append is the exception, with one call per entry.
 */
#include "config/configuration.h"

#include "json/dom.h"
#include "json/typed_value.h"

namespace qor_tesna {

std::string configuration_i::get(const std::string& key) {
  qorjson::element value;
  std::string text;
  // When nothing is at the key, get_element leaves value untouched and text keeps its initial "".
  if (get_element(key, value)) qorjson::simplify(&value, text);
  return text;
}

void configuration_i::set(const std::string& key, const std::string& text) {
  set_element(key, qorjson::encode(text));
}

std::map<std::string, std::string> configuration_i::get_map(const std::string& key) {
  qorjson::element value;
  std::map<std::string, std::string> entries;
  if (get_element(key, value)) qorjson::simplify(&value, entries);
  return entries;
}

void configuration_i::set_map(const std::string& key,
                              const std::map<std::string, std::string>& entries) {
  set_element(key, qorjson::encode(entries));
}

std::vector<std::string> configuration_i::get_vector(const std::string& key) {
  qorjson::element value;
  std::vector<std::string> items;
  if (get_element(key, value)) qorjson::simplify(&value, items);
  return items;
}

void configuration_i::set_vector(const std::string& key, const std::vector<std::string>& items) {
  set_element(key, qorjson::encode(items));
}

void configuration_i::append(const std::string& prefix,
                             const std::map<std::string, std::string>& entries) {
  // The key is joined as a path, so a dot in it would add a level: prefix "app_on.load.main" and
  // key "open_url" give "app_on.load.main.open_url". The lock is released between entries, and a
  // throw midway leaves the earlier ones stored.
  for (const auto& [key, text] : entries) set_element(qorjson::prefix_path(prefix, key), qorjson::encode(text));
}

}  // namespace qor_tesna
