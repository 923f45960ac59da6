/*
 * Checks how setting values of each value_type turn into text and back into JSON. The table sends
 * one value per row through to_text and through normalise, then containers and null must give
 * empty text. The second test calls from_text directly, because to_text narrows the text first and
 * so hides how from_text treats raw input.
 */
#include "settings_store/value_type.h"

#include <gtest/gtest.h>

#include <string>

#include "settings_fixture.h"

namespace {

using qor_tesna::value_type;
using settings_fixture::json;

// Wraps the text in a netbuf rather than a JSON string, so rows can show that both kinds read
// alike.
qorjson::element netbuf_of(const std::string& text) {
  qorjson::element e;
  e.make_netbuf().append(text);
  return e;
}

// Every type against the kinds of value a caller or the tree may hand in.
TEST(ValueType, ToTextAndBackByType) {
  struct row {
    value_type type;
    qorjson::element value;
    const char* text;         // to_text
    const char* normalised;   // from_text of it, as JSON
  };
  // Numbers keep their leading digits: " 12abc" skips the blank, stops at the a and gives 12,
  // while "abc" has no digits and gives 0. 9223372036854775807 is the largest signed 64-bit value,
  // so a detour through a double or a narrower integer would change it.
  const row rows[] = {
      {value_type::boolean, json("1"), "true", "1"},
      {value_type::boolean, json("7"), "true", "1"},
      {value_type::boolean, json("0"), "false", "0"},
      {value_type::boolean, json(R"("1")"), "true", "1"},
      {value_type::boolean, json(R"("true")"), "true", "1"},
      {value_type::boolean, json(R"("TRUE")"), "false", "0"},  // to_text compares exactly
      {value_type::boolean, json(R"("yes")"), "false", "0"},
      {value_type::boolean, netbuf_of("true"), "true", "1"},
      {value_type::number, json("-42"), "-42", "-42"},
      {value_type::number, json(R"(" 12abc")"), "12", "12"},
      {value_type::number, json(R"("abc")"), "0", "0"},
      {value_type::number, json(R"("9223372036854775807")"), "9223372036854775807", "9223372036854775807"},
      {value_type::exists, json("3"), "1", "1"},
      {value_type::exists, json("0"), "", "0"},
      {value_type::exists, json(R"("true")"), "1", "1"},
      {value_type::exists, json(R"("no")"), "", "0"},
      {value_type::text, json(R"("high_speed")"), "high_speed", R"("high_speed")"},
      {value_type::text, netbuf_of("bytes"), "bytes", R"("bytes")"},
      {value_type::folder, json(R"("/tmp/x")"), "/tmp/x", R"("/tmp/x")"},
  };
  for (const row& r : rows) {
    // Rows carry no name, so the type and the JSON value identify a failing one.
    SCOPED_TRACE(static_cast<int>(r.type));
    SCOPED_TRACE(r.value.to_javascript());
    EXPECT_EQ(qor_tesna::to_text(r.type, r.value), r.text);
    EXPECT_EQ(qor_tesna::normalise(r.type, r.value).to_javascript(), r.normalised);
  }
  // Containers and null are no value of any type.
  for (value_type type : {value_type::boolean, value_type::text, value_type::number,
                          value_type::folder, value_type::exists})
    for (const char* none : {"null", "[1]", R"({"a":"1"})"})
      EXPECT_EQ(qor_tesna::to_text(type, json(none)), "") << static_cast<int>(type) << " " << none;
}

// from_text alone lower-cases booleans and reads any text as existing.
TEST(ValueType, FromTextOfTyped) {
  EXPECT_EQ(qor_tesna::from_text(value_type::boolean, "TRUE").to_javascript(), "1");
  EXPECT_EQ(qor_tesna::from_text(value_type::boolean, "").to_javascript(), "0");
  // Only emptiness counts here, so even the word false gives 1. In the table "no" ends as 0
  // because to_text has already made it empty.
  EXPECT_EQ(qor_tesna::from_text(value_type::exists, "false").to_javascript(), "1");
  EXPECT_EQ(qor_tesna::from_text(value_type::exists, "").to_javascript(), "0");
  EXPECT_EQ(qor_tesna::from_text(value_type::number, "").to_javascript(), "0");
}

}  // namespace
