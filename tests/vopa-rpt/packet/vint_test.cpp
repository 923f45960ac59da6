/*
 * Checks that numbers pushed onto either end of a netbuf come out as known bytes, seven bits to a
 * byte with the lowest first and the top bit set while more follow, and that reading gives the
 * value back. One form of reading reports value and length and leaves the buffer alone, the other
 * also removes the bytes. The later tests cover input that is cut short, too many bits in a tenth
 * byte, and a number that runs past ten bytes.
 */
#include "packet/vint.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "base/exception.h"
#include "packet_test_carriers.h"

namespace {

using packet_test::bytes;
using packet_test::hex;

struct vint_case {
  unsigned long long value;
  const char* hex;
};

// 300 is 2 * 128 + 44: the low part 2c gets the top bit and becomes ac, then 02 ends the number.
const vint_case vint_cases[] = {
    {0, "00"},
    {1, "01"},
    {127, "7f"},
    {128, "80 01"},
    {300, "ac 02"},
    {16384, "80 80 01"},
    {ULLONG_MAX, "ff ff ff ff ff ff ff ff ff 01"},
};

TEST(vint, WorkedBytesBothWays) {
  for (const vint_case& test : vint_cases) {
    vopa::netbuf appended = vopa::netbuf::from_string("<");
    vopa::vint_push(appended, test.value, true);
    EXPECT_EQ(hex(appended.to_string()), hex("<") + " " + test.hex) << test.value;

    vopa::netbuf prepended = vopa::netbuf::from_string(">");
    vopa::vint_push(prepended, test.value, false);
    EXPECT_EQ(hex(prepended.to_string()), std::string(test.hex) + " " + hex(">")) << test.value;

    // Read across pieces, with a byte after the number.
    vopa::netbuf input = packet_test::split_netbuf_carrier::make(bytes(test.hex) + "z");
    unsigned long long value = 0;
    int length = 0;
    ASSERT_TRUE(vopa::vint_read_front(input, value, length)) << test.value;
    EXPECT_EQ(value, test.value);
    EXPECT_EQ(length, static_cast<int>(bytes(test.hex).size()));
    EXPECT_EQ(input.size(), length + 1) << "read_front consumes nothing";

    value = 0;
    ASSERT_TRUE(vopa::vint_pop_front(input, value));
    EXPECT_EQ(value, test.value);
    EXPECT_EQ(input.to_string(), "z");
  }
}

TEST(vint, IncompleteNumberWaitsForMoreBytes) {
  for (const char* hex_bytes : {"", "80", "ff ff ff ff ff ff ff ff ff"}) {
    vopa::netbuf input = vopa::netbuf::from_string(bytes(hex_bytes));
    // Values no read would leave by chance, to show that an incomplete number touches neither
    // output.
    unsigned long long value = 42;
    int length = 7;
    EXPECT_FALSE(vopa::vint_read_front(input, value, length)) << hex_bytes;
    EXPECT_FALSE(vopa::vint_pop_front(input, value)) << hex_bytes;
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(hex(input.to_string()), hex_bytes);
  }
}

TEST(vint, TenthByteKeepsOnlyBit63) {
  // Nine bytes carry bits 0 to 62, so only the lowest bit of the tenth fits: 7f counts as 01.
  vopa::netbuf input = vopa::netbuf::from_string(bytes("80 80 80 80 80 80 80 80 80 7f"));
  unsigned long long value = 0;
  int length = 0;
  ASSERT_TRUE(vopa::vint_read_front(input, value, length));
  EXPECT_EQ(value, 1ULL << 63);
  EXPECT_EQ(length, 10);
}

TEST(vint, TenBytesWithoutAnEndFail) {
  // Nine continued bytes still wait for more, but a tenth with its top bit set is an error.
  vopa::netbuf input = vopa::netbuf::from_string(bytes("80 80 80 80 80 80 80 80 80 80 00"));
  unsigned long long value = 0;
  int length = 0;
  try {
    vopa::vint_read_front(input, value, length);
    FAIL() << "an over-long number was accepted";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'vint_read_front'");
  }
  EXPECT_THROW(vopa::vint_pop_front(input, value), vopa::exception);
  EXPECT_EQ(input.size(), 11) << "a failed pop removes nothing";
}

}  // namespace
