/*
 * Checks the text field helpers on literal inputs against results written out by hand; the cases
 * share no state and can run in any order.
 */
#include "platform/text_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using platform::blank_fields;
using platform::decimal_field;
using platform::text_lines;
using platform::trim_blanks;

TEST(DecimalField, TakesOnlyWholeFieldsOfDigitsThatFit) {
  // An empty optional means the field as a whole did not read: 12kB gives no 12, and a sign or
  // leading blank is refused, not skipped.
  const struct {
    std::string field;
    std::optional<unsigned long long> value;
  } cases[] = {
      {"0", 0ull},
      {"24678064", 24678064ull},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},  // one past 64 bits
      {"", std::nullopt},
      {"12kB", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decimal_field(c.field), c.value) << '"' << c.field << '"';
}

TEST(TextLines, CountsALastLineWithoutItsLineEnd) {
  EXPECT_EQ(text_lines("a\nb\n"), (std::vector<std::string_view>{"a", "b"}));
  // The empty line between two line ends is kept, whereas the final line end in the case above
  // starts no third line.
  EXPECT_EQ(text_lines("a\n\nb"), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_TRUE(text_lines("").empty());
}

TEST(BlankFields, SplitsAtRunsOfBlanksAndTabs) {
  EXPECT_EQ(blank_fields("  cpu0\t 1  2 "), (std::vector<std::string_view>{"cpu0", "1", "2"}));
  EXPECT_TRUE(blank_fields(" \t ").empty());
  EXPECT_EQ(trim_blanks(" \tMemTotal: 1 kB\r"), "MemTotal: 1 kB");
  EXPECT_EQ(trim_blanks(" \r\t"), "");
}

}  // namespace
