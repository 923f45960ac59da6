/*
 * Checks the hex functions in both directions: bytes written as lower-case digits, digits of
 * either case read back, and whole strings decoded in place. Decoding is lenient about characters,
 * taking a non-digit as zero, but strict about length, throwing when it is odd.
 */
#include "text/hex.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "base/exception.h"

namespace {

TEST(Hex, WritesLowerCaseDigits) {
  EXPECT_EQ(riro::hexcode(std::string("\x00\xff\x10\xab", 4)), "00ff10ab");
  EXPECT_EQ(riro::hexcode("\x01\x23", 2), "0123");
  EXPECT_EQ(riro::hexcode("ignored", 0), "");
  EXPECT_EQ(riro::hexcode(std::string()), "");
  std::string out = "x";
  riro::push_hexchar(out, 0xC3);
  EXPECT_EQ(out, "xc3");
}

TEST(Hex, PodHexcodeShowsTheBytesInMemoryOrder) {
  const std::uint32_t word = 0x11223344;
  const unsigned char bytes[4] = {0xde, 0xad, 0x00, 0x01};
  // Two bytes followed by two single bytes leave no padding, whose content would make the digits
  // unpredictable.
  struct pair {
    std::uint16_t first;
    std::uint8_t second[2];
  } const record{0xabcd, {0x00, 0xff}};
  // A little-endian machine stores the lowest byte, 44, first.
  EXPECT_EQ(riro::pod_hexcode(word), std::endian::native == std::endian::little ? "44332211"
                                                                                 : "11223344");
  EXPECT_EQ(riro::pod_hexcode(bytes), "dead0001");
  EXPECT_EQ(riro::pod_hexcode(record), riro::pod_hexcode(record.first) + "00ff");
  EXPECT_EQ(riro::pod_hexcode('\x7f'), "7f");
}

TEST(Hex, ReadsEitherCaseAndNonDigitsAsZero) {
  EXPECT_EQ(riro::dehex('7'), 7);
  EXPECT_EQ(riro::dehex('a'), 10);
  EXPECT_EQ(riro::dehex('F'), 15);
  EXPECT_EQ(riro::dehex('g'), 0);
  // Where char is signed this value is negative, so it covers input below zero as well as a
  // non-digit.
  EXPECT_EQ(riro::dehex('\xff'), 0);
  EXPECT_EQ(riro::pop_hexchar('f', 'E'), 0xFE);
  EXPECT_EQ(riro::pop_hexchar('z', '9'), 0x09);
}

TEST(Hex, DehexcodeDecodesInPlace) {
  std::string text = "FFa0";
  riro::dehexcode(text);
  EXPECT_EQ(text, "\xff\xa0");
  text = "zz41";
  riro::dehexcode(text);
  // The literal is split because "\x00A" would be read as one escape. "zz" decodes to a zero byte
  // and "41" to "A".
  EXPECT_EQ(text, std::string("\x00" "A", 2));
  text = "";
  riro::dehexcode(text);
  EXPECT_EQ(text, "");
}

TEST(Hex, DehexcodeRefusesAnOddLengthAndKeepsTheText) {
  std::string text = "abc";
  try {
    riro::dehexcode(text);
    ADD_FAILURE() << "no exception";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'dehexcode'");
  }
  // The length must be checked before any byte is overwritten, or the caller's text would be half
  // decoded.
  EXPECT_EQ(text, "abc");
}

TEST(Hex, RoundTripOfEveryByte) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  std::string text = riro::hexcode(bytes);
  EXPECT_EQ(text.size(), 512u);
  riro::dehexcode(text);
  EXPECT_EQ(text, bytes);
}

}  // namespace
