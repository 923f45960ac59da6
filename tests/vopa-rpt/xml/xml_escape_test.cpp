/*
 * Runs each row of one table through the text and attribute escapers, once into a std::string and
 * once into a netbuf, so both kinds of output must agree. Characters that XML markup needs are
 * replaced by references, while disallowed characters and malformed UTF-8 are dropped without a
 * substitute.
 */
#include "xml/xml_escape.h"

#include <gtest/gtest.h>

#include <string>

#include "netbuf/netbuf.h"

namespace {

using namespace std::string_literals;

struct escape_case {
  const char* what;
  std::string input;
  std::string as_text;
  // Differs from as_text only where the input has a double quote, which becomes &quot; here.
  std::string as_attribute;
};

// Some literals are split before "b" because a hex escape would otherwise take the b as another
// digit. The s suffix keeps the NUL and what follows it in the string.
const escape_case escape_cases[] = {
    {"markup", "<a href=\"x\">&amp;</a>", "&lt;a href=\"x\"&gt;&amp;amp;&lt;/a&gt;",
     "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;"},
    {"single quote stays", "it's", "it's", "it's"},
    {"CDATA end", "]]>", "]]&gt;", "]]&gt;"},
    {"TAB LF CR and NEL pass", "\t\n\r\xC2\x85", "\t\n\r\xC2\x85", "\t\n\r\xC2\x85"},
    {"BEL disappears", "a\x07" "b", "ab", "ab"},
    {"NUL and other controls", "a\0\x01\x1F\x7F"s "b", "ab", "ab"},
    {"C1 controls but NEL", "a\xC2\x80\xC2\x9F" "b", "ab", "ab"},
    {"kept ranges", "~\xC2\xA0\xED\x9F\xBF\xEE\x80\x80\xEF\xB7\x8F\xEF\xB7\xB0\xEF\xBF\xBD",
     "~\xC2\xA0\xED\x9F\xBF\xEE\x80\x80\xEF\xB7\x8F\xEF\xB7\xB0\xEF\xBF\xBD",
     "~\xC2\xA0\xED\x9F\xBF\xEE\x80\x80\xEF\xB7\x8F\xEF\xB7\xB0\xEF\xBF\xBD"},
    {"U+FDD0 to U+FDDF", "a\xEF\xB7\x90\xEF\xB7\x9F" "b", "ab", "ab"},
    {"U+FFFE and U+FFFF", "a\xEF\xBF\xBE\xEF\xBF\xBF" "b", "ab", "ab"},
    {"planes 1 to 16 without their last two",
     "\xF0\x90\x80\x80\xF0\x9F\xBF\xBE\xF4\x8F\xBF\xBD\xF4\x8F\xBF\xBF",
     "\xF0\x90\x80\x80\xF4\x8F\xBF\xBD", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBD"},
    {"encoded surrogate", "a\xED\xA0\x80" "b", "ab", "ab"},
    {"malformed UTF-8", "a\x80\xC0\xAF" "b", "ab", "ab"},
    {"empty", "", "", ""},
};

TEST(XmlEscape, TextAndAttributeModes) {
  for (const escape_case& c : escape_cases) {
    SCOPED_TRACE(c.what);
    // The prefix shows that the escaper appends and leaves earlier content alone.
    std::string text = "kept";
    vopa::escape_xml_text(text, c.input.data(), c.input.size());
    EXPECT_EQ(text, "kept" + c.as_text);
    std::string attribute = "kept";
    vopa::escape_xml_attribute(attribute, c.input.data(), c.input.size());
    EXPECT_EQ(attribute, "kept" + c.as_attribute);

    vopa::netbuf text_buffer = vopa::netbuf::from_string("kept");
    vopa::escape_xml_text(text_buffer, c.input.data(), c.input.size());
    EXPECT_EQ(text_buffer.to_string(), "kept" + c.as_text);
    // Starts empty, unlike the other three outputs, so appending to a new buffer is covered as
    // well.
    vopa::netbuf attribute_buffer;
    vopa::escape_xml_attribute(attribute_buffer, c.input.data(), c.input.size());
    EXPECT_EQ(attribute_buffer.to_string(), c.as_attribute);
  }
}

}  // namespace
