/*
 * Runs xml_normalize over whole documents and compares the string it rewrites in place. The text
 * goes through the reader as events and comes back out of the writer; a refusal by either returns
 * false with the string unchanged.
 */
#include "xml/xml_normalize.h"

#include <gtest/gtest.h>

#include <string>

#include "xml/xml_entities.h"

namespace {

TEST(XmlNormalize, RewritesInTheCompactForm) {
  vopa::init_xml_sax();
  // The tab in y becomes a blank, &lt; is decoded and then escaped again, and &#65; comes out as a
  // plain A.
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<r  x = \"1\"\r\n   y=\"&lt;\t2\" ><e></e>"
      "<f /><!--c-->t&amp;&#65;</r >";
  EXPECT_TRUE(vopa::xml_normalize(xml));
  EXPECT_EQ(xml, "<r x=\"1\" y=\"&lt; 2\"><e/><f/><!--c-->t&amp;A</r>");
}

TEST(XmlNormalize, LeavesTheTextOnFailure) {
  vopa::init_xml_sax();
  const std::string failures[] = {
      "<a>&" + std::string(31, 'e') + ";</a>",  // the reader fails
      "<1a/>",                                   // the writer refuses the name
      "<a b<c=\"1\"/>",
  };
  for (const std::string& original : failures) {
    SCOPED_TRACE(original);
    // For the third input the start of the tag is acceptable before b<c is refused, so partial
    // output must not reach the string.
    std::string xml = original;
    EXPECT_FALSE(vopa::xml_normalize(xml));
    EXPECT_EQ(xml, original);
  }
}

// Long text reaches the writer in pieces; a character at a piece's end
// must survive.
TEST(XmlNormalize, KeepsACharacterThatLongTextIsCutAt) {
  vopa::init_xml_sax();
  for (const char* character : {"\xC3\xA9", "\xE2\x98\xBA", "\xF0\x9F\x98\x80"}) {
    // After 1023 x the character's first byte is the 1024th, so a cut at exactly 1024 bytes would
    // split it.
    const std::string original = "<a>" + std::string(1023, 'x') + character + "</a>";
    std::string xml = original;
    EXPECT_TRUE(vopa::xml_normalize(xml));
    EXPECT_EQ(xml, original);
  }
}

TEST(XmlNormalize, DeepNestingNeedsNoStack) {
  constexpr std::size_t depth = 100000;
  std::string xml;
  for (std::size_t i = 0; i < depth; ++i) xml += "<a >";
  for (std::size_t i = 0; i < depth; ++i) xml += "</a>";
  ASSERT_TRUE(vopa::xml_normalize(xml));
  // The innermost pair shrinks to <a/>, 4 bytes; the other 99,999 pairs take 7 each.
  EXPECT_EQ(xml.size(), (depth - 1) * 7 + 4);
}

}  // namespace
