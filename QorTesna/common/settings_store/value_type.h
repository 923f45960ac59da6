#pragma once

#include <string>

#include "json/element.h"

namespace qor_tesna {

// The kinds of value a setting holds. The numbers are those of the schema
// items and never change.
enum class value_type : int {
  boolean = 0,
  text = 1,
  number = 2,
  folder = 3,
  exists = 4,
};

// The type named in a schema: "boolean", "number", "text", "folder" or
// "exists" ("permission" is rewritten to "boolean" before this is asked).
// False for any other name.
bool parse_value_type(const std::string& name, value_type& type);

// Every value passes through these two conversions. to_text gives the text
// form of an element: booleans "true"/"false", numbers in decimal, exists
// "1"/"", texts as they are; null, arrays and objects give "" whatever the
// type. from_text gives the element form of a text: booleans and exists as
// the numbers 1 and 0, numbers as the 64-bit integer the text begins with
// (0 when none), texts and folders as strings.
std::string to_text(value_type type, const qorjson::element& value);
qorjson::element from_text(value_type type, const std::string& text);

// to_text, then from_text: the one form in which the store keeps a value.
qorjson::element normalise(value_type type, const qorjson::element& value);

}  // namespace qor_tesna
