/*
 * Checks the conversions between UTF-8, UTF-16, UTF-32 and wide text that holds one code point per
 * wchar_t. Reading is lenient and drops bad UTF-8 rather than replacing it, while writing UTF-8 or
 * UTF-16 puts U+FFFD where the form cannot hold a value. Fixed cases pin these rules, random bytes
 * and texts check round trips and cuts, and the last test compares the output with iconv when it
 * is installed. The random generators have fixed seeds, so each run sees the same input.
 */
#include "text/unicode.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>

#include "base/exception.h"
#include "peer_command.h"
#include "text/hex.h"

namespace {

using namespace std::string_literals;

std::wstring wide(const std::string& utf8) { return riro::to_wide(riro::RIRO_CP_UTF8, utf8); }

struct utf8_case {
  const char* name;
  std::string bytes;
  std::wstring text;
};
void PrintTo(const utf8_case& c, std::ostream* out) { *out << c.name; }

// How malformed UTF-8 is read: a sequence that claims more bytes than remain
// ends the text; any other bad sequence loses its first byte.
const utf8_case utf8_cases[] = {
    {"ascii", "abc", L"abc"},
    {"stray_continuation", "\x61\x80\x62", L"ab"},
    {"bad_continuation", "\x61\xE2\x41\x42", L"aAB"},
    {"truncated_at_end", "\x61\xE2\x82", L"a"},
    {"lead_claims_five_more", "\x61\xFF\x62", L"a"},
    {"encoded_surrogate", "\xED\xA0\x80", L""},
    {"c0_overlong", "\xC0\xAF" "x", L"x"},
    {"c1_overlong", "\xC1\xBF" "x", L"x"},
    {"three_byte_overlong", "\xE0\x80\xAF" "x", L"x"},
    {"four_byte_overlong", "\xF0\x80\x80\xAF" "x", L"x"},
    {"above_max", "\xF4\x90\x80\x80" "x", L"x"},
    {"f5_lead", "\xF5\x80\x80\x80" "x", L"x"},
    {"five_byte_form", "\xF8\x88\x80\x80\x80" "x", L"x"},
    {"two_byte", "\xC3\xA4", L"\u00E4"},
    {"euro", "\xE2\x82\xAC", L"\u20AC"},
    {"last_bmp", "\xEF\xBF\xBF", L"\uFFFF"},
    {"emoji", "\xF0\x9F\x98\x80", L"\U0001F600"},
    {"max", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
    {"ed_below_surrogates", "\xED\x9F\xBF", L"\uD7FF"},
    {"nul_kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    {"good_after_bad", "\x80\xE2\x82\xAC", L"\u20AC"},
};

class Utf8Lenient : public testing::TestWithParam<utf8_case> {};

// bad_continuation shows the second rule: E2 claims three bytes, 41 is no continuation, so only E2
// goes and A and B are read. In truncated_at_end E2 claims three where two remain, so the text
// ends after a.
TEST_P(Utf8Lenient, Reads) { EXPECT_EQ(wide(GetParam().bytes), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Lenient, testing::ValuesIn(utf8_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Unicode, WritesUtf16InEitherOrder) {
  EXPECT_EQ(riro::to_utf16le("\xE2\x82\xAC"), "\xAC\x20");
  EXPECT_EQ(riro::from_wide(riro::RIRO_CP_UTF16BE, L"\u20AC"), "\x20\xAC");
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give D83D and its lower ten 0x200 give
  // DE00. The s suffix keeps the zero byte, at which a plain literal would end in the comparison.
  EXPECT_EQ(riro::to_utf16le("\xF0\x9F\x98\x80"), "\x3D\xD8\x00\xDE"s);
  EXPECT_EQ(riro::from_wide(riro::RIRO_CP_UTF16BE, L"\U0001F600"), "\xD8\x3D\xDE\x00"s);
  std::string out = "x";
  // The third argument false selects high byte first, so a is added as 00 61 behind the x.
  riro::llvm_convert_utf8_to_utf16("a", out, false);
  EXPECT_EQ(out, std::string("x\0a", 3));
}

TEST(Unicode, WritingReplacesWhatTheFormCannotHold) {
  const std::wstring bad{static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), L'a'};
  EXPECT_EQ(riro::from_wide(riro::RIRO_CP_UTF16LE, bad), "\xFD\xFF\xFD\xFF\x61\x00"s);
  // UTF-8 keeps a surrogate in its three-byte form but not a value above U+10FFFF.
  EXPECT_EQ(riro::from_wide(riro::RIRO_CP_UTF8, bad), "\xED\xA0\x80\xEF\xBF\xBD" "a");
  // Where wchar_t is signed this value is negative, and it must be replaced like others above
  // U+10FFFF rather than pass a signed upper limit check.
  const std::wstring negative{static_cast<wchar_t>(0x80000000u)};
  EXPECT_EQ(riro::from_wide(riro::RIRO_CP_UTF8, negative), "\xEF\xBF\xBD");
}

// A surrogate without its partner is kept as a unit of its own as long as another unit follows it:
// D83D before a stays, and so does a lone DC00.
TEST(Unicode, ReadsUnpairedSurrogatesFromUtf16) {
  struct utf16_case {
    std::string le;
    std::wstring text;
  };
  const utf16_case cases[] = {
      {"\x3D\xD8\x00\xDE"s, L"\U0001F600"},
      {std::string("\x00\xDC" "a\x00", 4), {static_cast<wchar_t>(0xDC00), L'a'}},
      {std::string("\x3D\xD8" "a\x00", 4), {static_cast<wchar_t>(0xD83D), L'a'}},
      {std::string("a\x00\x3D\xD8", 4), L"a"},  // a high surrogate last is dropped
      {std::string("a\x00" "b", 3), L"a"},      // a trailing odd byte is ignored
  };
  for (const utf16_case& c : cases) {
    EXPECT_EQ(riro::to_wide(riro::RIRO_CP_UTF16LE, c.le), c.text) << riro::hexcode(c.le);
    // The big-endian input is made by swapping each byte pair, and an odd last byte is carried
    // over so that both orders see the same leftover.
    std::string be;
    for (std::size_t i = 0; i + 1 < c.le.size(); i += 2) be += {c.le[i + 1], c.le[i]};
    if (c.le.size() % 2) be += c.le.back();
    EXPECT_EQ(riro::to_wide(riro::RIRO_CP_UTF16BE, be), c.text) << riro::hexcode(be);
  }
}

TEST(Unicode, Utf32CopiesUnitsWithoutChecks) {
  const std::wstring text{L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x7FFFFFFF)};
  const std::string le = riro::from_wide(riro::RIRO_CP_UTF32LE, text);
  EXPECT_EQ(le, std::string("a\0\0\0\x00\xD8\0\0\xFF\xFF\xFF\x7F", 12));
  EXPECT_EQ(riro::from_wide(riro::RIRO_CP_UTF32BE, text),
            std::string("\0\0\0a\0\0\xD8\x00\x7F\xFF\xFF\xFF", 12));
  EXPECT_EQ(riro::to_wide(riro::RIRO_CP_UTF32LE, le + "xyz"), text);
  EXPECT_EQ(riro::to_wide(riro::RIRO_CP_UTF32, le), text);
}

TEST(Unicode, CodePagesThreeAndSixAreLittleEndian) {
  // Two and four bytes come out, so no byte order mark is written.
  EXPECT_EQ(riro::from_wide(riro::RIRO_CP_UTF16, L"\u20AC"), "\xAC\x20");
  EXPECT_EQ(riro::from_wide(riro::RIRO_CP_UTF32, L"\u20AC"), std::string("\xAC\x20\0\0", 4));
}

TEST(Unicode, UnknownCodePages) {
  // An unknown code page reads as empty text, while writing to one throws; a caller that reads
  // cannot tell it from empty input.
  EXPECT_EQ(riro::to_wide(7, "abc"), L"");
  EXPECT_EQ(riro::to_wide(-1, "abc"), L"");
  try {
    riro::from_wide(7, L"abc");
    ADD_FAILURE() << "no exception";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'from_wide'");
  }
}

TEST(Unicode, ConvertersAppend) {
  std::wstring w = L"x";
  riro::llvm_convert_utf8_to_w("y", w);
  EXPECT_EQ(w, L"xy");
  std::string s = "x";
  riro::llvm_convert_w_to_utf8(L"y", s);
  EXPECT_EQ(s, "xy");
}

void collect_wide(void* context, const wchar_t* units, std::size_t count) {
  auto* pieces = static_cast<std::vector<std::wstring>*>(context);
  pieces->emplace_back(units, count);
}

void collect_bytes(void* context, const char* bytes, std::size_t count) {
  auto* pieces = static_cast<std::vector<std::string>*>(context);
  pieces->emplace_back(bytes, count);
}

TEST(Unicode, StreamingFormsHandOutPiecesInOrder) {
  std::string utf8;
  // Each round adds 8 bytes and 3 code points, so 8000 bytes and 3000 units are converted, enough
  // to need several calls.
  for (int i = 0; i < 1000; ++i) utf8 += "a\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::vector<std::wstring> wide_pieces;
  riro::llvm_convert_utf8_to_native_utf32(utf8.data(), utf8.size(), collect_wide, &wide_pieces);
  EXPECT_GT(wide_pieces.size(), 1u);
  std::wstring joined;
  for (const std::wstring& p : wide_pieces) {
    EXPECT_FALSE(p.empty());
    joined += p;
  }
  EXPECT_EQ(joined, wide(utf8));

  std::vector<std::string> byte_pieces;
  riro::llvm_convert_native_utf32_to_utf8(joined.data(), joined.size(), collect_bytes,
                                          &byte_pieces);
  EXPECT_GT(byte_pieces.size(), 1u);
  std::string back;
  for (const std::string& p : byte_pieces) back += p;
  EXPECT_EQ(back, utf8);

  byte_pieces.clear();
  // Empty input makes no call at all, and the null pointer is accepted with count 0.
  riro::llvm_convert_native_utf32_to_utf8(nullptr, 0, collect_bytes, &byte_pieces);
  EXPECT_TRUE(byte_pieces.empty());
}

bool valid_code_point(wchar_t c) {
  // The unsigned cast turns a negative wchar_t into a large number, so one comparison covers both
  // ends.
  const auto u = static_cast<std::uint32_t>(c);
  return u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF);
}

TEST(Unicode, RandomBytesGiveOnlyValidCodePointsThatRoundTrip) {
  std::mt19937 rng(1);
  for (int i = 0; i < 3000; ++i) {
    std::string bytes(rng() % 32, '\0');
    // A third of the bytes get the high bit by force and the others half the time, so about two in
    // three lie above 0x7F and malformed sequences are frequent.
    for (char& c : bytes) c = static_cast<char>(rng() % 3 == 0 ? 0x80 | (rng() & 0x7F) : rng());
    const std::wstring text = wide(bytes);
    ASSERT_LE(text.size(), bytes.size());
    for (const wchar_t c : text) ASSERT_TRUE(valid_code_point(c)) << riro::hexcode(bytes);
    const std::string utf8 = riro::from_wide(riro::RIRO_CP_UTF8, text);
    ASSERT_EQ(wide(utf8), text) << riro::hexcode(bytes);
    ASSERT_EQ(riro::to_wide(riro::RIRO_CP_UTF16LE, riro::to_utf16le(bytes)), text);
  }
}

// Random text over every plane, surrogates excluded.
std::wstring random_text(std::mt19937& rng, std::size_t n) {
  std::wstring text;
  while (text.size() < n) {
    std::uint32_t cp = 0;
    switch (rng() % 4) {
      case 0: cp = rng() % 0x80; break;
      case 1: cp = 0x80 + rng() % 0x780; break;
      case 2: cp = 0x800 + rng() % 0xF800; break;
      default: cp = 0x10000 + rng() % 0x100000; break;
    }
    // Drawing again instead of storing keeps out surrogates, which the UTF-8 reader would drop,
    // and the result still has exactly n characters.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    text += static_cast<wchar_t>(cp);
  }
  return text;
}

// The result counts the bytes at the end that belong to a character whose lead claims more than
// are present: F0 claims four, so x F0 9F 98 gives 3.
TEST(Unicode, UnfinishedTailIsTheStartOfACutCharacter) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"ab", 0},
      {"a\xC3", 1},
      {"a\xC3\xA9", 0},
      {"\xE2\x82", 2},
      {"x\xF0\x9F\x98", 3},
      {"\xF0\x9F\x98\x80", 0},
      {"\x80\x80", 0},                  // stray continuation bytes start nothing
      {"\xF8\x88\x80\x80", 4},          // a five-byte form, as the reader sees it
      {"\xFC\x80\x80\x80\x80\x80", 0},  // a six-byte form with all its bytes
  };
  for (const auto& [bytes, tail] : cases)
    EXPECT_EQ(riro::utf8_unfinished_tail(bytes.data(), bytes.size()), tail) << riro::hexcode(bytes);

  // Text cut anywhere, with the tail moved to the second piece, reads as
  // the whole text.
  std::mt19937 rng(3);
  for (int i = 0; i < 200; ++i) {
    const std::wstring text = random_text(rng, 1 + rng() % 12);
    const std::string utf8 = riro::from_wide(riro::RIRO_CP_UTF8, text);
    for (std::size_t cut = 0; cut <= utf8.size(); ++cut) {
      // With the euro sign E2 82 AC cut at 2 the tail is 2, so at is 0 and the second piece gets
      // the whole sign. Cut in place, the first piece would lose E2 82 and the second would drop
      // AC as stray.
      const std::size_t at = cut - riro::utf8_unfinished_tail(utf8.data(), cut);
      ASSERT_EQ(wide(utf8.substr(0, at)) + wide(utf8.substr(at)), text) << riro::hexcode(utf8);
    }
  }
}

TEST(UnicodePeer, AgreesWithIconv) {
  if (!peer::available("iconv")) GTEST_SKIP() << "iconv is not installed";
  struct form {
    int code_page;
    const char* iconv_name;
  };
  const form forms[] = {{riro::RIRO_CP_UTF16LE, "UTF-16LE"},
                        {riro::RIRO_CP_UTF16BE, "UTF-16BE"},
                        {riro::RIRO_CP_UTF32LE, "UTF-32LE"},
                        {riro::RIRO_CP_UTF32BE, "UTF-32BE"}};
  std::mt19937 rng(3);
  std::wstring text = random_text(rng, 5000);
  // The highest code point, the last one of the BMP and one that needs a surrogate pair are added
  // so that they occur for certain.
  text += L"\u20AC\U0001F600\U0010FFFF\uFFFF\u2028";
  const std::string utf8 = riro::from_wide(riro::RIRO_CP_UTF8, text);

  std::string theirs;
  ASSERT_TRUE(peer::run("iconv -f UTF-32LE -t UTF-8", riro::from_wide(riro::RIRO_CP_UTF32LE, text),
                        &theirs));
  EXPECT_EQ(utf8, theirs) << "UTF-8 from wide text";

  for (const form& f : forms) {
    SCOPED_TRACE(f.iconv_name);
    const std::string ours = riro::from_wide(f.code_page, text);
    // The names give the byte order, so iconv adds no byte order mark that would break the
    // comparison.
    ASSERT_TRUE(peer::run(std::string("iconv -f UTF-8 -t ") + f.iconv_name, utf8, &theirs));
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(riro::to_wide(f.code_page, theirs), text);
    ASSERT_TRUE(peer::run(std::string("iconv -t UTF-8 -f ") + f.iconv_name, ours, &theirs));
    EXPECT_EQ(theirs, utf8);
  }
  std::string direct;
  riro::llvm_convert_utf8_to_utf16(utf8, direct, false);
  ASSERT_TRUE(peer::run("iconv -f UTF-8 -t UTF-16BE", utf8, &theirs));
  EXPECT_EQ(direct, theirs);
}

}  // namespace
