#include "xml/xml_entities.h"

#include <gtest/gtest.h>

#include <string>

#include "xml/xml_sax_parser.h"
#include "xml_events_support.h"

namespace {

const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD

struct entity_case {
  const char* name;
  std::string decoded;
};

const entity_case entity_cases[] = {
    // The table.
    {"lt", "<"},
    {"gt", ">"},
    {"amp", "&"},
    {"quot", "\""},
    {"apos", "'"},
    {"", ""},
    {"LT", ""},
    {"nbsp", ""},
    {"x41", ""},
    // Numeric references.
    {"#65", "A"},
    {"#x41", "A"},
    {"#x0041", "A"},
    {"#0000000000000000000000000065", "A"},
    {"#9", "\t"},
    {"#10", "\n"},
    {"#xe9", "\xC3\xA9"},
    {"#xFFFD", replacement},
    {"#x1F600", "\xF0\x9F\x98\x80"},
    {"#x10FFFF", "\xF4\x8F\xBF\xBF"},
    // Nothing an XML document may hold becomes U+FFFD: never a NUL, never
    // invalid UTF-8, never an overflow.
    {"#", replacement},
    {"#x", replacement},
    {"#0", replacement},
    {"#x0", replacement},
    {"#1", replacement},
    {"#x1F", replacement},
    {"#xD800", replacement},
    {"#xDFFF", replacement},
    {"#xFFFE", replacement},
    {"#xFFFF", replacement},
    {"#x110000", replacement},
    {"#1114112", replacement},
    {"#xFFFFFFFFFFFFFFFFFFFFFFFFFF", replacement},
    {"#99999999999999999999999999999", replacement},
    {"#4294967361", replacement},  // 2^32 + 65
    {"#X41", replacement},         // the x is lower case only
    {"#12a", replacement},
    {"#x4G", replacement},
    {"#-65", replacement},
    {"# 65", replacement},
};

TEST(XmlEntities, Decoding) {
  vopa::init_xml_sax();
  for (const entity_case& c : entity_cases) {
    SCOPED_TRACE(c.name);
    std::string out = "kept:";
    vopa::xml_decode_entity(c.name, out);
    EXPECT_EQ(out, "kept:" + c.decoded);
  }
}

TEST(XmlEntities, InitialisingAgainKeepsTheTable) {
  vopa::init_xml_sax();
  vopa::init_xml_sax();
  std::string out;
  vopa::xml_decode_entity("amp", out);
  EXPECT_EQ(out, "&");
}

// The reader takes references in text and in values alike.
TEST(XmlEntities, ReferencesThroughTheReader) {
  vopa::init_xml_sax();
  xml_test::event_trace trace;
  ASSERT_TRUE(vopa::xml_sax_parser::parse_memory(
      &trace, "<a v=\"&#0;&#xD800;&quot;\">&#0;&#x110000;&#65;&zz;&apos;</a>"));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"<a", "@v=" + replacement + replacement + "\"",
                                                    ">", "t:" + replacement + replacement + "A'",
                                                    "</a"}));
  // 30 bytes is the longest name; the 31st byte fails the parse.
  EXPECT_TRUE(vopa::xml_sax_parser::parse_memory(&trace, "&#" + std::string(29, '0') + ";"));
  EXPECT_FALSE(vopa::xml_sax_parser::parse_memory(&trace, "&#" + std::string(30, '0') + ";"));
}

}  // namespace
