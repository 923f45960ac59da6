/*
 * Checks a byte scrambler driven by a counter that starts at the seed and goes up by one a byte,
 * wrapping after 0xff; a second pass with the same seed undoes the first.
 */
#include "os/obscure_buf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using riro::obscure_buf;

TEST(ObscureBuf, NothingInNothingOut) {
  EXPECT_EQ(obscure_buf("abc", 0, 7), "");
  EXPECT_EQ(obscure_buf("abc", -1, 7), "");
  EXPECT_EQ(obscure_buf(nullptr, 0, 7), "");
}

TEST(ObscureBuf, ZeroBytesComeOutAsTheWrappingCounter) {
  const std::string zeros(5, '\0');
  EXPECT_EQ(obscure_buf(zeros.data(), 5, 0xfd), std::string("\xfd\xfe\xff\x00\x01", 5));
}

TEST(ObscureBuf, ScramblingTwiceWithTheSameSeedGivesTheInputBack) {
  std::string input;
  // 600 steps of 7 reach every byte value, since 7 is odd, and make the counter wrap twice.
  for (int i = 0; i < 600; ++i) input += static_cast<char>(i * 7);
  const std::string scrambled = obscure_buf(input.data(), static_cast<int>(input.size()), 0x5a);
  EXPECT_NE(scrambled, input);
  EXPECT_EQ(obscure_buf(scrambled.data(), static_cast<int>(scrambled.size()), 0x5a), input);
  // Another seed does not recover it.
  EXPECT_NE(obscure_buf(scrambled.data(), static_cast<int>(scrambled.size()), 0x5b), input);
}

TEST(ObscureBuf, ReadsOnlyTheGivenLength) {
  EXPECT_EQ(obscure_buf("\x01\x02\x03", 2, 1), std::string("\x00\x00", 2));
}

}  // namespace
