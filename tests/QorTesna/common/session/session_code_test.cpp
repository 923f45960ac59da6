/*
 * Runs session_code_number over a table of codes: characters other than ASCII digits are skipped,
 * a code without digits gives 0, and more than 19 digits give no number.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "session/session_code.h"

namespace {

TEST(SessionCode, NumberFromTheDigitsAlone) {
  struct row {
    std::string code;
    std::optional<unsigned long long> number;
  };
  // 18446744073709551615 fits an unsigned long long and is still refused: the limit is 19 digits,
  // not the value.
  const std::vector<row> rows{
      {"123 456 789", 123456789ULL},
      {"123456789", 123456789ULL},
      {"", 0ULL},
      {"abc", 0ULL},
      {"0001", 1ULL},
      {"12-34\t56", 123456ULL},
      // The widest that fits, and one digit more.
      {"9999999999999999999", 9999999999999999999ULL},
      {"9 999 999 999 999 999 999", 9999999999999999999ULL},
      {"18446744073709551615", std::nullopt},
      {"10000000000000000000", std::nullopt},
      // Bytes above 0x7f are no digits.
      {std::string("\xd9\xa1\xd9\xa2") + "7", 7ULL},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(qor_tesna::session_code_number(r.code), r.number);
  }
}

}  // namespace
