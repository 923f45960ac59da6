#include "base/url_encoding.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlEncoding, Encode) {
  EXPECT_EQ(vopa::urlencode("a b-~", vopa::urlencode_strict, true), "a+b%2d%7e");
  EXPECT_EQ(vopa::urlencode("a b-~", vopa::urlencode_unreserved, true), "a+b-~");
  EXPECT_EQ(vopa::urlencode("a b", vopa::urlencode_strict, false), "a%20b");
  EXPECT_EQ(vopa::urlencode(std::string("\0\xff+", 3), vopa::urlencode_strict, true), "%00%ff%2b");
}

TEST(UrlEncoding, Decode) {
  const struct {
    const char* text;
    bool plus_as_space;
    std::string decoded;
  } cases[] = {
      {"ab%4", true, "ab"}, {"%41%4a", true, "AJ"}, {"%4a%4A", true, "JJ"},
      {"a+b", true, "a b"}, {"a+b", false, "a+b"},  {"%zz", true, std::string(1, '\0')},
      {"%", true, ""},      {"x%2", true, "x"},     {"100%25", false, "100%"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vopa::urldecode(c.text, c.plus_as_space), c.decoded) << c.text;
  EXPECT_EQ(riro::urldecode("a+%2B"), "a +");
}

TEST(UrlEncoding, EveryByteRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Longer than the decoder's in-place buffer, so the heap path runs too.
  const std::string text = all + all + all + all + all;
  for (auto mode : {vopa::urlencode_strict, vopa::urlencode_unreserved}) {
    EXPECT_EQ(vopa::urldecode(vopa::urlencode(text, mode, true), true), text);
    EXPECT_EQ(vopa::urldecode(vopa::urlencode(text, mode, false), false), text);
  }
}

}  // namespace
