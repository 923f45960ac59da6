/*
 * Checks two converters of a small markup language, one to HTML and one to plain text, and the
 * reader qorhtml_next_tag that takes markup apart one text run or tag at a time. A table drives
 * the HTML cases, the colour cases make sure an attribute value cannot leave its quotes, and the
 * reader tests step a position through a text over several calls. Random markup finally checks
 * that the HTML closes as many tags as it opens.
 */
#include "text/qorhtml.h"

#include <gtest/gtest.h>

#include <random>

#include "text/unicode.h"

namespace {

struct html_case {
  const char* name;
  std::string markup;
  std::string html;
};
void PrintTo(const html_case& c, std::ostream* out) { *out << c.name; }

// The _TC number counts the links of one conversion from 0, so a second link gets href_1. A '<'
// that no '>' follows stays as it is in "5 < 6" but becomes an entity when end tags are added
// after it, because their '>' would complete the leftover '<' into a tag.
const html_case html_cases[] = {
    {"line_breaks", "a<br>b<br/>c<br />d", "a<br/>b<br/>c<br/>d"},
    {"nested_closed_by_outer", "<b>x<i>y</b>z", "<b>x<i>y</i></b>z"},
    {"unclosed_closed_at_end", "<u>t", "<u>t</u>"},
    {"stray_end_tag", "a</i>b", "ab"},
    {"font_hex_color", "<font color=ff0000>r</font>", R"(<font color="#ff0000">r</font>)"},
    {"font_named_color", "<font color=red>r</font>", "<font>r</font>"},
    {"font_without_color", "<font>r</font>", "<font>r</font>"},
    {"font_quoted_color", "<font color='00ff00'>g</font>", R"(<font color="#00ff00">g</font>)"},
    {"two_links", R"(<a href="x?a=1&b=2">one</a><a href=y>two</a>)",
     R"(<a _TC="href_0" href="x?a=1&amp;b=2">one</a><a _TC="href_1" href="y">two</a>)"},
    {"link_without_href", "<a>t</a>", R"(<a _TC="href_0" href="">t</a>)"},
    {"lone_less_than", "5 < 6", "5 < 6"},
    {"unclosed_tag_before_added_end_tags", "<b>x <i", "<b>x &lt;i</b>"},
    {"unclosed_tag_every_less_than", "<u><i>a <b <c", "<u><i>a &lt;b &lt;c</i></u>"},
    {"unclosed_tag_right_after_a_tag", "<font color=1><", "<font color=\"#1\">&lt;</font>"},
    {"image_dropped", "x<img src=a.png/>y", "xy"},
    {"ellipsis_dropped", "<ellipsis>long</ellipsis>", "long"},
    {"unknown_dropped", "<script>x</script>", "x"},
    {"cl_closes_everything", "<b><i>x<cl/>y</b>", "<b><i>x</i></b>y"},
    {"text_not_escaped", "a & b > c", "a & b > c"},
    {"utf8_kept", "\xE2\x82\xAC<b>\xC3\xA4</b>", "\xE2\x82\xAC<b>\xC3\xA4</b>"},
    {"malformed_utf8_dropped", "a\x80" "b", "ab"},
    {"empty_element_b_dropped", "<b/>x", "x"},
    {"names_are_case_sensitive", "<B>x</B>", "x"},
    {"empty", "", ""},
};

class QorhtmlToHtml : public testing::TestWithParam<html_case> {};

TEST_P(QorhtmlToHtml, Converts) { EXPECT_EQ(vopa::qorhtml_2_html(GetParam().markup), GetParam().html); }

// GoogleTest allows only letters, digits and underscores in these names and needs each to be
// unique, which binds the name field of the table.
INSTANTIATE_TEST_SUITE_P(Cases, QorhtmlToHtml, testing::ValuesIn(html_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the leading hexadecimal digits reach the HTML: 12ab&quot;x stops at the '&' and gives
// #12ab, while a 0x prefix, or a blank and a minus sign before the digits, is dropped.
TEST(QorhtmlFont, AColourCannotAddAttributes) {
  const std::string cases[] = {
      R"(<font color='ff0000" onmouseover="alert(1)'>x</font>)",
      R"(<font color="12ab&quot;x">x</font>)",
      R"(<font color=0xabc>x</font>)",
      R"(<font color=" -abc">x</font>)",
  };
  const std::string expected[] = {
      R"(<font color="#ff0000">x</font>)",
      R"(<font color="#12ab">x</font>)",
      R"(<font color="#abc">x</font>)",
      R"(<font color="#abc">x</font>)",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(vopa::qorhtml_2_html(cases[i]), expected[i]) << cases[i];
}

TEST(QorhtmlGuiText, KeepsTextAndTurnsBreaksIntoLineFeeds) {
  EXPECT_EQ(vopa::qorhtml_as_guitext(L"a<br>b<br/>c"), L"a\nb\nc");
  EXPECT_EQ(vopa::qorhtml_as_guitext(L"<b>bold</b> <font color=red>x</font><br />"), L"bold x\n");
  EXPECT_EQ(vopa::qorhtml_as_guitext(L"5 < 6"), L"5 < 6");
  EXPECT_EQ(vopa::qorhtml_as_guitext(L""), L"");
}

// The calls share position and attributes, so their order matters. A text run returns false and a
// tag returns true; the first call takes x and leaves position at 1, the '<'. Attributes are added
// to the map without clearing it, which is why kept survives, and the closing slash becomes part
// of the name a/.
TEST(QorhtmlNextTag, ReadsRunsTagsAndAttributes) {
  const std::wstring text = LR"(x<a b c=d e="f \"g\" h" i='j k' />y<)";
  std::size_t position = 0;
  std::wstring out;
  vopa::qorhtml_attributes attributes{{L"kept", L"1"}};

  EXPECT_FALSE(vopa::qorhtml_next_tag(text, position, out, attributes));
  EXPECT_EQ(out, L"x");
  EXPECT_EQ(position, 1u);

  EXPECT_TRUE(vopa::qorhtml_next_tag(text, position, out, attributes));
  EXPECT_EQ(out, L"a/");
  EXPECT_EQ(attributes, (vopa::qorhtml_attributes{{L"kept", L"1"},
                                                  {L"b", L""},
                                                  {L"c", L"d"},
                                                  {L"e", L"f \"g\" h"},
                                                  {L"i", L"j k"}}));

  EXPECT_FALSE(vopa::qorhtml_next_tag(text, position, out, attributes));
  EXPECT_EQ(out, L"y");
  // The last '<' has no '>' after it and is handed out as text, and npos marks the end.
  EXPECT_FALSE(vopa::qorhtml_next_tag(text, position, out, attributes));
  EXPECT_EQ(out, L"<");
  EXPECT_EQ(position, std::wstring::npos);
}

TEST(QorhtmlNextTag, EmptyElementNames) {
  for (const std::wstring tag : {L"<br>", L"<br/>", L"<br />", L"<br//>"}) {
    std::size_t position = 0;
    std::wstring out;
    vopa::qorhtml_attributes attributes;
    EXPECT_TRUE(vopa::qorhtml_next_tag(tag, position, out, attributes));
    EXPECT_TRUE(out == L"br" || out == L"br/") << out;
    EXPECT_TRUE(attributes.empty());
  }
}

TEST(QorhtmlNextTag, UnterminatedQuotedValueRunsToTheEndOfTheTag) {
  const std::wstring text = LR"(<a href="x y>z)";
  std::size_t position = 0;
  std::wstring out;
  vopa::qorhtml_attributes attributes;
  EXPECT_TRUE(vopa::qorhtml_next_tag(text, position, out, attributes));
  EXPECT_EQ(attributes[L"href"], L"x y");
  // The tag ends at the '>' at index 12 although the quote is still open, so reading goes on at
  // 13, the z.
  EXPECT_EQ(position, 13u);
}

TEST(Qorhtml, RandomMarkupEndsWithEveryTagClosed) {
  std::mt19937 rng(5);
  const std::string pieces[] = {"<b>", "</b>", "<i>", "</i>", "<u>", "</u>", "<font color=a1>",
                                "</font>", "<a href='&'>", "</a>", "<cl>", "<br>", "<", ">",
                                "x", "\xC3", "\"", "'", "\\", "=", " "};
  for (int i = 0; i < 2000; ++i) {
    std::string markup;
    for (int n = rng() % 20; n > 0; --n) markup += pieces[rng() % std::size(pieces)];
    const std::string html = vopa::qorhtml_2_html(markup);
    for (const char* tag : {"b", "i", "u", "font", "a"}) {
      const std::string open = std::string("<") + tag;
      const std::string close = std::string("</") + tag + ">";
      std::size_t opened = 0, closed = 0;
      // The character after the name is checked because a bare search for the b tag would also
      // count every br. Reading at html.size() is allowed and gives a zero character.
      for (std::size_t p = html.find(open); p != std::string::npos; p = html.find(open, p + 1))
        if (html[p + open.size()] == '>' || html[p + open.size()] == ' ') ++opened;
      for (std::size_t p = html.find(close); p != std::string::npos; p = html.find(close, p + 1))
        ++closed;
      ASSERT_EQ(opened, closed) << markup << " -> " << html;
    }
    vopa::qorhtml_as_guitext(riro::to_wide(riro::RIRO_CP_UTF8, markup));
  }
}

}  // namespace
