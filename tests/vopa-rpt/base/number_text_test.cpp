#include "base/number_text.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(NumberText, DestringifyReadsALeadingNumber) {
  EXPECT_EQ(vopa::destringify<int>("42"), 42);
  EXPECT_EQ(vopa::destringify<int>("  \t-7xyz"), -7);
  EXPECT_EQ(vopa::destringify<int>("12 34"), 12);
  EXPECT_EQ(vopa::destringify<int>("abc"), 0);
  EXPECT_EQ(vopa::destringify<int>(""), 0);
  EXPECT_EQ(vopa::destringify<int>("0x1f"), 0);
  EXPECT_EQ(vopa::destringify<unsigned short>("65535"), 65535);
  EXPECT_EQ(vopa::destringify<long long>("-9223372036854775808"), LLONG_MIN);
  EXPECT_EQ(vopa::destringify<unsigned long long>("18446744073709551615"), ULLONG_MAX);
  EXPECT_EQ(vopa::atoi(" 5a"), 5);
}

TEST(NumberText, ScanDecimalReadsLikeLldWithoutOverflow) {
  const struct {
    const char* text;
    bool read;
    long long value;  // when read
  } cases[] = {
      {"12", true, 12},
      {" \t-7:x", true, -7},
      {"+5", true, 5},
      {"12abc", true, 12},
      {"007", true, 7},
      {"9223372036854775807", true, LLONG_MAX},
      {"-9223372036854775808", true, LLONG_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999999", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"x12", false, 0},
      {"0x1f", true, 0},
  };
  for (const auto& c : cases) {
    long long value = 42;
    EXPECT_EQ(vopa::scan_decimal(c.text, value), c.read) << c.text;
    EXPECT_EQ(value, c.read ? c.value : 42) << c.text;
  }
}

TEST(NumberText, ItoaWritesBases8_10And16) {
  EXPECT_EQ(vopa::itoa(255, 16), "ff");
  EXPECT_EQ(vopa::itoa(-1, 16), "ffffffff");
  EXPECT_EQ(vopa::itoa(-1, 8), "37777777777");
  EXPECT_EQ(vopa::itoa(8, 8), "10");
  EXPECT_EQ(vopa::itoa(10, 2), "10");
  EXPECT_EQ(vopa::itoa(-15, 10), "-15");
  EXPECT_EQ(vopa::itoa(0, 16), "0");
  EXPECT_EQ(vopa::itoa(INT_MIN, 10), "-2147483648");
  EXPECT_EQ(vopa::itoa(INT_MIN, 16), "80000000");
}

TEST(NumberText, FnumPadsOnTheLeftAndNeverCuts) {
  EXPECT_EQ(vopa::fnum<int>(7, 10, '0', 3), "007");
  EXPECT_EQ(vopa::fnum<int>(1234, 10, '0', 3), "1234");
  EXPECT_EQ(vopa::fnum<int>(-5, 10, ' ', 4), "  -5");
  EXPECT_EQ(vopa::fnum<unsigned long long>(ULLONG_MAX, 16, '0', 4), "ffffffffffffffff");
  EXPECT_EQ(vopa::fnum<unsigned long long>(171, 16, '0', 8), "000000ab");
}

TEST(NumberText, AddrAsStringWritesMostSignificantByteFirst) {
  EXPECT_EQ(vopa::addr_as_string(0x7F000001u), "127.0.0.1");
  EXPECT_EQ(vopa::addr_as_string(0xFFFFFFFFu), "255.255.255.255");
  EXPECT_EQ(vopa::addr_as_string(0), "0.0.0.0");
}

}  // namespace
