#include "text/js_string.h"

#include <gtest/gtest.h>

#include <random>

#include "peer_command.h"
#include "text/hex.h"
#include "text/unicode.h"

namespace {

std::string appended(const std::string& text, bool double_quotes) {
  vopa::netbuf buffer;
  vopa::js_string_append(buffer, text, true, double_quotes);
  return buffer.to_string();
}

TEST(JsString, EscapesEverythingButPlainPrintableAscii) {
  struct js_case {
    std::string text;
    bool double_quotes;
    std::string literal;
  };
  const js_case cases[] = {
      {"a\"b", true, R"("a\u0022b")"},
      {"a\"b", false, R"('a\u0022b')"},
      {"it's", true, R"("it\u0027s")"},
      {"\xE2\x82\xAC", false, R"('\u20ac')"},
      {"\xF0\x9F\x98\x80", false, R"('\ud83d\ude00')"},
      {"</script>", true, R"("\u003c/script\u003e")"},
      {"a&b\\c", true, R"("a\u0026b\u005cc")"},
      {std::string("\0\x1f\x7f\n", 4), true, R"("\u0000\u001f\u007f\u000a")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", true, R"("\u2028\u2029")"},
      {" ~azAZ09!#$%()*+,-./:;=?@[]^_`{|}", false, "' ~azAZ09!#$%()*+,-./:;=?@[]^_`{|}'"},
      {"", false, "''"},
      {"", true, "\"\""},
      // Malformed UTF-8 is read leniently, as everywhere.
      {"a\x80" "b", false, "'ab'"},
      {"a\xFF" "b", false, "'a'"},
  };
  for (const js_case& c : cases) {
    EXPECT_EQ(vopa::js_string(c.text, false, c.double_quotes), c.literal)
        << testing::PrintToString(c.text);
    // js_string gets false as its second argument, while appended passes true as the third one of
    // js_string_append; the table expects the same literal from both.
    EXPECT_EQ(appended(c.text, c.double_quotes), c.literal) << testing::PrintToString(c.text);
  }
}

TEST(JsString, AppendKeepsWhatTheBufferHeld) {
  vopa::netbuf buffer = vopa::netbuf::from_string("x = ");
  vopa::js_string_append(buffer, "\xC3\xA4", false, false);
  buffer.append(std::string(";"));
  EXPECT_EQ(buffer.to_string(), R"(x = '\u00e4';)");
}

TEST(JsString, LongTextsGiveTheSameLiteralBothWays) {
  std::string text;
  while (text.size() <= 0x100000) text += "ab\xE2\x82\xAC<\"\xF0\x9F\x98\x80 ";
  const std::string literal = vopa::js_string(text, true, true);
  EXPECT_EQ(appended(text, true), literal);
  // Each repeat is 12 bytes, and 0xFFFF0 (1048560) is 87380 repeats, so this cut falls between
  // repeats and splits no character. The uncut text has 87382 repeats, 1048584 bytes, so both
  // sides of 0x100000 are tried.
  std::string shorter = text.substr(0, 0xFFFF0);
  EXPECT_EQ(vopa::js_string(shorter, true, true), appended(shorter, true));
}

// Random UTF-8 text with the characters that matter to a script mixed in.
std::string random_utf8(std::mt19937& rng) {
  static const std::wstring specials[] = {L"\u2028", L"\u2029", L"\"", L"'", L"</script>",
                                          L"\\", L"\n", L"\r", std::wstring(1, L'\0'), L"`${x}",
                                          L"&amp;", L"\u007f"};
  std::wstring text;
  const std::size_t n = rng() % 40;
  while (text.size() < n) {
    switch (rng() % 5) {
      case 0: text += specials[rng() % std::size(specials)]; break;
      case 1: text += static_cast<wchar_t>(0x20 + rng() % 0x5F); break;
      case 2: text += static_cast<wchar_t>(0x80 + rng() % 0x780); break;
      case 3: {
        const std::uint32_t cp = 0x800 + rng() % 0xF800;
        // A surrogate is left out and the loop draws again: from_wide would write it as three
        // bytes that the UTF-8 reader drops, so Node's answer could not match the hex of the text.
        if (cp < 0xD800 || cp > 0xDFFF) text += static_cast<wchar_t>(cp);
        break;
      }
      default: text += static_cast<wchar_t>(0x10000 + rng() % 0x100000); break;
    }
  }
  return riro::from_wide(riro::RIRO_CP_UTF8, text);
}

// Evaluates each line as a script expression (and double-quoted ones also as
// JSON) and prints the UTF-8 of the value in hexadecimal.
const char* const node_program = R"(
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter((l) => l.length > 0);
for (const line of lines) {
  const value = eval(line);
  let out = Buffer.from(value, 'utf8').toString('hex');
  if (line[0] === '"' && JSON.parse(line) !== value) out = 'json differs';
  console.log(out);
}
)";

TEST(JsStringPeer, NodeReadsTheOriginalTextBack) {
  if (!peer::available("node")) GTEST_SKIP() << "node is not installed";
  std::mt19937 rng(11);
  std::vector<std::string> texts{"", "</script><script>alert(1)</script>", "\xE2\x80\xA8"};
  for (int i = 0; i < 400; ++i) texts.push_back(random_utf8(rng));

  std::string input;
  std::string expected;
  for (const std::string& text : texts) {
    for (const bool double_quotes : {false, true}) {
      const std::string literal = appended(text, double_quotes);
      // One literal must fill exactly one line, so no raw line feed may reach it. An empty text
      // still gives two quotes, which keeps the program's filter for empty lines from shifting the
      // answers.
      for (const char c : literal) ASSERT_TRUE(c >= 0x20 && c < 0x7F) << literal;
      EXPECT_EQ(literal.find('<'), std::string::npos);
      input += literal + '\n';
      expected += riro::hexcode(text) + '\n';
    }
  }

  peer::temp_file program(node_program);
  std::string output;
  ASSERT_TRUE(peer::run("node '" + program.path() + "'", input, &output));
  EXPECT_EQ(output, expected);
}

}  // namespace
