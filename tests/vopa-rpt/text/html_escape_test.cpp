/*
 * Checks that escaping replaces the five HTML special characters, and that the appending form and
 * the attribute writer add to what the output string already holds.
 */
#include "text/html_escape.h"

#include <gtest/gtest.h>

namespace {

TEST(HtmlEscape, EscapesTheFiveSpecialCharacters) {
  EXPECT_EQ(escape_html("it's"), "it&#39;s");
  EXPECT_EQ(escape_html(R"(<a href="x">&amp;</a>)"),
            "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;");
  // Bytes above 0x7F and control characters pass through unchanged.
  EXPECT_EQ(escape_html("gr\xC3\xBC\xC3\x9F\n\t"), "gr\xC3\xBC\xC3\x9F\n\t");
  EXPECT_EQ(escape_html(""), "");
  std::string out = "<kept>";
  escape_html(out, "<");
  EXPECT_EQ(out, "<kept>&lt;");
}

TEST(HtmlEscape, AddAttributeQuotesTheEscapedValue) {
  std::string out = "<a";
  add_attribute_html(out, "href", R"(x" onclick="y&z)");
  EXPECT_EQ(out, R"(<a href="x&quot; onclick=&quot;y&amp;z")");
  out.clear();
  add_attribute_html(out, "title", "");
  EXPECT_EQ(out, R"( title="")");
}

}  // namespace
