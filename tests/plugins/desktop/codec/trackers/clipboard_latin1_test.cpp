/*
 * Checks the clipboard text conversions between UTF-8 and Latin-1 in both directions. Each
 * function rewrites the string it is given, and a true second argument leaves the text as it was.
 * The last test checks what the receiving direction logs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_switches.h"
#include "core/test_log_lines.h"
#include "support/hex_text.h"
#include "trackers/clipboard_latin1.h"

namespace {

using qor_test::bytes;
using qor_test::hex;

// Code points above U+00FF lose their high bits without an error: U+20AC becomes ac, and U+0100
// and U+1F600 both become 00. Malformed UTF-8 is dropped, not replaced.
TEST(ClipboardLatin1, ToLatin1KeepsTheLowByteOfEachCodePoint) {
  const struct {
    const char* name;
    std::string utf8;
    std::string latin1;
  } cases[] = {
      {"ascii", "plain text\n", "plain text\n"},
      {"u-umlaut and sharp s", bytes("c3 bc c3 9f"), bytes("fc df")},
      {"euro sign U+20AC", bytes("e2 82 ac"), bytes("ac")},
      {"U+0100", bytes("c4 80"), bytes("00")},
      {"emoji U+1F600", bytes("f0 9f 98 80"), bytes("00")},
      {"stray continuation byte dropped", bytes("41 80 42"), "AB"},
      {"cut sequence at the end dropped", bytes("41 c3"), "A"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.utf8;
    jorm::clipboard_to_latin1(text, false);
    EXPECT_EQ(hex(text), hex(c.latin1)) << c.name;
    // The first call changed the text in place, so the second needs a new copy.
    text = c.utf8;
    jorm::clipboard_to_latin1(text, true);
    EXPECT_EQ(text, c.utf8) << c.name;
  }
}

// Bytes from 80 up take two: e9 becomes c0 | e9 >> 6 = c3, then 80 | (e9 & 3f) = a9. A zero byte
// is ordinary text and does not end the string.
TEST(ClipboardLatin1, FromLatin1MakesEachByteItsCodePoint) {
  const struct {
    const char* name;
    std::string latin1;
    std::string utf8;
  } cases[] = {
      {"e acute", bytes("e9"), bytes("c3 a9")},
      {"ascii", "abc", "abc"},
      {"edges of the range", bytes("00 7f 80 ff"), bytes("00 7f c2 80 c3 bf")},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.latin1;
    jorm::clipboard_from_latin1(text, false);
    EXPECT_EQ(hex(text), hex(c.utf8)) << c.name;
    text = c.latin1;
    jorm::clipboard_from_latin1(text, true);
    EXPECT_EQ(text, c.latin1) << c.name;
  }
}

TEST(ClipboardLatin1, EveryLatin1TextSurvivesTheRoundTrip) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string text = all;
  jorm::clipboard_from_latin1(text, false);
  // The lower 128 bytes stay single and the upper 128 double, 384 in all.
  EXPECT_EQ(text.size(), 128u + 2 * 128u);
  jorm::clipboard_to_latin1(text, false);
  EXPECT_EQ(hex(text), hex(all));
}

TEST(ClipboardLatin1, ReceivingLogsTheBytesUnderTheEncoderSwitch) {
  jorm_test::log_lines log;
  std::string text = bytes("e9");
  jorm::clipboard_from_latin1(text, false);
  jorm::apply_log_mask(1u << jorm::log_encoder);
  text = bytes("e9 41");
  jorm::clipboard_from_latin1(text, false);
  jorm::apply_log_mask(0);
  std::vector<std::string> lines;
  for (const std::string& line : log.written())
    if (line.rfind("clipboard_driver: ", 0) == 0) lines.push_back(line);
  // The log shows the bytes before conversion, e941 and not c3a941. The call made before the
  // switch was set leaves no line.
  EXPECT_EQ(lines, (std::vector<std::string>{"clipboard_driver: converting from latin1:e941"}));
}

}  // namespace
