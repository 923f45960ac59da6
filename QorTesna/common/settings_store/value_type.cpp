/*
 * Converts setting values between JSON elements and text, by type. Normalising chains the two
 * directions, so the text form decides what survives: whatever to_text drops or folds together,
 * from_text cannot bring back.
 */
#include "settings_store/value_type.h"

#include "base/number_text.h"
#include "base/strings.h"

namespace qor_tesna {
namespace {

// The text of a string or byte-buffer element; false for any other kind.
bool text_of(const qorjson::element& value, std::string& out) {
  if (const std::string* text = value.c_string()) {
    out = *text;
    return true;
  }
  if (const vopa::netbuf* bytes = value.c_netbuf()) {
    out = bytes->to_string();
    return true;
  }
  return false;
}

bool is_true_text(const std::string& text) { return text == "1" || text == "true"; }

}  // namespace

bool parse_value_type(const std::string& name, value_type& type) {
  // An unknown name leaves the caller's type untouched. Names are matched exactly, so "Boolean" is
  // refused.
  static const struct {
    const char* name;
    value_type type;
  } names[] = {{"boolean", value_type::boolean},
               {"number", value_type::number},
               {"text", value_type::text},
               {"folder", value_type::folder},
               {"exists", value_type::exists}};
  for (const auto& entry : names) {
    if (name == entry.name) {
      type = entry.type;
      return true;
    }
  }
  return false;
}

std::string to_text(value_type type, const qorjson::element& value) {
  const long long* number = value.c_number();
  std::string text;
  // The text is filled in only when the element is no number; null, arrays and objects fail both
  // tests and leave at the next line.
  const bool is_text = !number && text_of(value, text);
  if (!number && !is_text) return "";
  switch (type) {
    case value_type::boolean:
      if (number) return *number != 0 ? "true" : "false";
      return is_true_text(text) ? "true" : "false";
    case value_type::number:
      // Text takes a round trip through the integer, so "42abc" comes out as "42".
      return std::to_string(number ? *number : vopa::destringify<long long>(text));
    case value_type::exists:
      // Absence has to be the empty text and not "0", because from_text reads any non-empty text
      // of this type as 1.
      if (number) return *number != 0 ? "1" : "";
      return is_true_text(text) ? "1" : "";
    case value_type::text:
    case value_type::folder:
      break;
  }
  // A number given for a text keeps its digits.
  return number ? std::to_string(*number) : text;
}

qorjson::element from_text(value_type type, const std::string& text) {
  qorjson::element out;
  switch (type) {
    case value_type::boolean:
      out.make_number() = is_true_text(riro::lc(text)) ? 1 : 0;
      break;
    case value_type::number:
      out.make_number() = vopa::destringify<long long>(text);
      break;
    case value_type::exists:
      out.make_number() = text.empty() ? 0 : 1;
      break;
    case value_type::text:
    case value_type::folder:
      out.make_string() = text;
      break;
  }
  return out;
}

// For example, a boolean given as the number 7 becomes "true" and then 1, and a null given for a
// number becomes "" and then 0.
qorjson::element normalise(value_type type, const qorjson::element& value) {
  return from_text(type, to_text(type, value));
}

}  // namespace qor_tesna
