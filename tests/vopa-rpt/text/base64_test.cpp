/*
 * Checks base64 encoding and in-place decoding against fixed examples, malformed text, the base64
 * command and random input. The small helpers wrap the library calls with the standard alphabet
 * and return plain strings, and decode_error turns the exception into its text so that refusals
 * can be compared like results.
 */
#include "text/base64.h"

#include <gtest/gtest.h>

#include <random>

#include "base/exception.h"
#include "peer_command.h"

namespace {

std::string encode(const std::string& bytes) {
  return riro::encode_base64(bytes.data(), static_cast<int>(bytes.size()), riro::base64_encoding)
      .to_string();
}

// Taken by value because decode_base64 rewrites its argument.
std::string decode(std::string text) {
  riro::decode_base64(text, riro::base64_encoding);
  return text;
}

std::string decode_error(const std::string& text) {
  try {
    decode(text);
  } catch (const vopa::exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(Base64, EncodesAndDecodesTheStandardExamples) {
  // For example, ff fe fd splits into the six-bit values 63, 63, 59 and 61, which gives "//79".
  // The two zero bytes need an explicit length, or the string would end at the first.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"a", "YQ=="},         {"ab", "YWI="},     {"abc", "YWJj"},
      {"abcd", "YWJjZA=="}, {"\xff\xfe\xfd", "//79"}, {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encode(bytes), text);
    EXPECT_EQ(decode(text), bytes) << text;
  }
}

TEST(Base64, EncodesANetbufOfManyPieces) {
  // Pieces of 1, 2, 4 and 5 bytes, so groups of three straddle them.
  vopa::netbuf input;
  for (const char* piece : {"a", "bc", "defg", "hijkl"})
    input.append_raw_static(piece, static_cast<int>(std::string(piece).size()), false);
  // The group "abc" joins the first two pieces and "ghi" the last two, so the result must match
  // encoding the same bytes in one block.
  EXPECT_EQ(riro::encode_base64(input, riro::base64_encoding).to_string(),
            encode("abcdefghijkl"));
  EXPECT_EQ(riro::encode_base64(vopa::netbuf(), riro::base64_encoding).size(), 0);
}

TEST(Base64, UsesTheCallersAlphabet) {
  // The 65th character is the padding. The bytes fb ff give the values 62, 63 and 60, so "-_8" and
  // one ".".
  const char url_safe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.";
  const std::string bytes = "\xfb\xff";
  vopa::netbuf out = riro::encode_base64(bytes.data(), 2, url_safe);
  EXPECT_EQ(out.to_string(), "-_8.");
  std::string text = out.to_string();
  riro::decode_base64(text, url_safe);
  EXPECT_EQ(text, bytes);
}

TEST(Base64, ShortTailIsIgnored) {
  // Fewer than four characters at the end are dropped unchecked, even a "!" or a digit after
  // padding.
  EXPECT_EQ(decode("YQ"), "");
  EXPECT_EQ(decode("YWJjYQ"), "abc");
  EXPECT_EQ(decode("YWJj!"), "abc");
  EXPECT_EQ(decode("YQ==Y"), "a");
}

TEST(Base64, RefusesMalformedText) {
  // The first two have a full group after a padded one, the next three misplace the padding, and
  // the rest contain a character outside the alphabet.
  for (const std::string& text : std::vector<std::string>{"YQ==YWJj", "YWI=YWJj", "YQ=a", "Y===", "====", "YW J", "YWJj\nYWJj",
                                 "YW\x80j", "Y*Jj", std::string("YW\0j", 4)}) {
    EXPECT_EQ(decode_error(text), "/riro/base64/decode:Decode error") << testing::PrintToString(text);
  }
}

std::string random_bytes(std::mt19937& rng, std::size_t n) {
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

TEST(Base64Peer, AgreesWithCoreutilsBase64) {
  if (!peer::available("base64")) GTEST_SKIP() << "base64 is not installed";
  std::mt19937 rng(42);
  std::vector<std::string> inputs;
  // Lengths 0 to 39 cover each remainder modulo three, and so each amount of padding.
  for (std::size_t n = 0; n < 40; ++n) inputs.push_back(random_bytes(rng, n));
  inputs.push_back(random_bytes(rng, 100000));
  for (const std::string& bytes : inputs) {
    std::string theirs;
    // -w0 turns off line wrapping, since the decoder refuses newlines.
    ASSERT_TRUE(peer::run("base64 -w0", bytes, &theirs));
    EXPECT_EQ(encode(bytes), theirs) << bytes.size() << " bytes";
    EXPECT_EQ(decode(theirs), bytes) << bytes.size() << " bytes";

    std::string back;
    ASSERT_TRUE(peer::run("base64 -d", encode(bytes), &back));
    EXPECT_EQ(back, bytes) << bytes.size() << " bytes";
  }
}

TEST(Base64, RandomTextNeverCrashesTheDecoder) {
  std::mt19937 rng(7);
  // The three extra characters are outside the alphabet, so both refusals and successes occur.
  const std::string digits = std::string(riro::base64_encoding) + " \n*";
  for (int i = 0; i < 2000; ++i) {
    std::string text(rng() % 24, '\0');
    for (char& c : text) c = digits[rng() % digits.size()];
    try {
      const std::string bytes = decode(text);
      // Four characters yield at most three bytes: 23 characters hold five full groups, so at most
      // 15 bytes.
      EXPECT_LE(bytes.size(), text.size() / 4 * 3);
    } catch (const vopa::exception&) {
    }
  }
}

}  // namespace
