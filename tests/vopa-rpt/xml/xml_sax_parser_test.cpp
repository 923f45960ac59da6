#include "xml/xml_sax_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "xml/xml_entities.h"
#include "xml_events_support.h"

namespace {

using namespace std::string_literals;
using xml_test::event_trace;
using events = std::vector<std::string>;

class XmlSaxParser : public testing::Test {
 protected:
  void SetUp() override { vopa::init_xml_sax(); }
};

struct push_result {
  bool ok = true;
  events trace;
};

// Pushes the pieces of `xml` cut at `cuts` (ascending offsets), each from a
// heap block of exactly its size so that a read past a piece shows under the
// address sanitizer; then finishes unless a push failed.
push_result parse_in_pieces(const std::string& xml, const std::vector<std::size_t>& cuts) {
  vopa::xml_sax_parser parser;
  event_trace trace;
  push_result result;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(xml.size());
  for (const std::size_t to : ends) {
    const std::unique_ptr<char[]> piece(new char[to - from]);
    std::copy(xml.begin() + static_cast<std::ptrdiff_t>(from),
              xml.begin() + static_cast<std::ptrdiff_t>(to), piece.get());
    result.ok = parser.push(&trace, piece.get(), to - from) && result.ok;
    from = to;
  }
  if (result.ok) parser.finish(&trace);
  result.trace = trace.events;
  return result;
}

push_result parse_whole(const std::string& xml) { return parse_in_pieces(xml, {}); }

push_result parse_byte_by_byte(const std::string& xml) {
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < xml.size(); ++i) cuts.push_back(i);
  return parse_in_pieces(xml, cuts);
}

struct trace_case {
  const char* what;
  std::string xml;
  events trace;
};

const trace_case trace_cases[] = {
    // Elements.
    {"start tag followed by end tag is empty", "<a></a>", {"<a", "/>"}},
    {"empty element tag", "<a/>", {"<a", "/>"}},
    {"blank before the slash", "<a />", {"<a", "/>"}},
    {"character after the slash is taken as '>'", "<a/x>", {"<a", "/>", "t:>"}},
    {"content ends with the end tag's own name", "<a>x<b/></c>",
     {"<a", ">", "t:x", "<b", "/>", "</c"}},
    {"nested", "<a><b>t</b></a>", {"<a", ">", "<b", ">", "t:t", "</b", "</a"}},
    {"end of an empty element is skipped whatever its name", "<a></zz>t",
     {"<a", "/>", "t:t"}},
    {"blanks inside an end tag are skipped", "<a>x</a b\t>", {"<a", ">", "t:x", "</ab"}},
    {"unclosed elements are accepted", "<a><b>", {"<a", ">", "<b"}},
    {"text outside the root", "x<a/>y", {"t:x", "<a", "/>", "t:y"}},
    // Attributes.
    {"attributes in double quotes", "<a x=\"1\" y = \"2\"/>", {"<a", "@x=1", "@y=2", "/>"}},
    {"blanks in a start tag", "<a\tx=\"1\"\n>t</a>", {"<a", "@x=1", ">", "t:t", "</a"}},
    {"single quotes are skipped up to the next double quote", "<a x='1' y=\"2\"></a>",
     {"<a", "@x=2", "/>"}},
    {"a name before '=' takes the later value", "<a b c=\"1\"/>", {"<a", "@b=1", "/>"}},
    {"line ends and tabs in a value become blanks", "<a v=\"1\r\n2\r3\n4\t5\"/>",
     {"<a", "@v=1 2 3 4 5", "/>"}},
    {"references in a value", "<a v=\"&lt;&#x263A;&bogus;&amp;\"/>",
     {"<a", "@v=<\xE2\x98\xBA&", "/>"}},
    {"markup characters inside a value", "<a v=\"<b>/\"/>", {"<a", "@v=<b>/", "/>"}},
    {"empty value", "<a v=\"\"/>", {"<a", "@v=", "/>"}},
    // Text.
    {"white space between elements is text", "<a> <b/>\n</a>",
     {"<a", ">", "t: ", "<b", "/>", "t:\n", "</a"}},
    {"line ends in text become LF", "<a>1\r\n2\r3\n4</a>", {"<a", ">", "t:1\n2\n3\n4", "</a"}},
    {"predefined entities", "<a>&lt;&gt;&amp;&quot;&apos;</a>", {"<a", ">", "t:<>&\"'", "</a"}},
    {"character references to A", "<a>&#65;&#x41;</a>", {"<a", ">", "t:AA", "</a"}},
    {"unknown and empty entities give nothing", "<a>x&nbsp;&;y</a>", {"<a", ">", "t:xy", "</a"}},
    {"text at the end is not line-end normalized", "<a/>1\r\n2", {"<a", "/>", "t:1\r\n2"}},
    {"text before an unfinished reference is kept", "<a>x&am", {"<a", ">", "t:x"}},
    // Comments, instructions, declarations.
    {"comment", "<!-- a-b -->", {"c: a-b "}},
    {"line ends in a comment become LF", "<!--1\r\n2\r-->", {"c:1\n2\n"}},
    {"a comment ends at \"--\"", "<!--a--b-->", {"c:a", "t:-->"}},
    {"the character after \"<!-\" is skipped", "<!-x-->", {"c:"}},
    {"white space after a comment is text", "<!--c-->\n<a/>", {"c:c", "t:\n", "<a", "/>"}},
    {"white space after an instruction is skipped", "<?xml version=\"1.0\"?>\r\n <a/>",
     {"<a", "/>"}},
    {"question marks inside an instruction", "<?p a?b?" "?>x", {"t:x"}},
    {"white space after a declaration is skipped", "<!DOCTYPE a>\n\t<a/>", {"<a", "/>"}},
    {"empty input", "", {}},
};

TEST_F(XmlSaxParser, EventTraces) {
  for (const trace_case& c : trace_cases) {
    SCOPED_TRACE(c.what);
    const push_result whole = parse_whole(c.xml);
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(whole.trace, c.trace);
    // A name, value, entity or line end split between pushes continues in
    // the next one.
    const push_result bytes = parse_byte_by_byte(c.xml);
    EXPECT_TRUE(bytes.ok);
    EXPECT_EQ(bytes.trace, c.trace);
  }
}

TEST_F(XmlSaxParser, LongTextArrivesInPiecesWithATrailingCrCarriedOver) {
  const push_result plain = parse_whole(std::string(3000, 'x'));
  EXPECT_EQ(plain.trace, (events{"t:" + std::string(1024, 'x'), "t:" + std::string(1024, 'x'),
                                 "t:" + std::string(952, 'x')}));

  // The CR that fills the first piece waits and joins the LF after it.
  const std::string crlf = std::string(1023, 'x') + "\r\n" + "y<a/>";
  const events expected{"t:" + std::string(1023, 'x'), "t:\ny", "<a", "/>"};
  EXPECT_EQ(parse_whole(crlf).trace, expected);
  EXPECT_EQ(parse_byte_by_byte(crlf).trace, expected);

  // A reference decoded at the end of a piece rides with it.
  const std::string reference = std::string(1023, 'x') + "&#x263A;y";
  EXPECT_EQ(parse_whole(reference).trace,
            (events{"t:" + std::string(1023, 'x') + "\xE2\x98\xBA", "t:y"}));
}

// Each piece of long text is whole UTF-8: the bytes of a character that the
// piece size would cut wait for the next piece.
TEST_F(XmlSaxParser, LongTextPiecesEndOnWholeCharacters) {
  for (const std::string character : {"\xC3\xA9"s, "\xE2\x98\xBA"s, "\xF0\x9F\x98\x80"s}) {
    for (std::size_t in_first = 1; in_first <= character.size(); ++in_first) {
      SCOPED_TRACE(testing::Message() << character.size() << "-byte character, " << in_first
                                      << " bytes of it up to the piece size");
      const std::string before(1024 - in_first, 'x');
      const std::string xml = "<a>" + before + character + "y</a>";
      const events expected =
          in_first < character.size()
              ? events{"<a", ">", "t:" + before, "t:" + character + "y", "</a"}
              : events{"<a", ">", "t:" + before + character, "t:y", "</a"};
      EXPECT_EQ(parse_whole(xml).trace, expected);
      EXPECT_EQ(parse_byte_by_byte(xml).trace, expected);
    }
  }
}

struct limit_case {
  const char* what;
  std::string before;  // then `fill` repeated
  char fill;
  std::size_t limit;   // the most bytes of fill that are accepted
  std::string after;
};

const limit_case limit_cases[] = {
    {"element name", "<", 'n', 8192, "/>"},
    {"end-tag name", "<a>x</", 'n', 8192, ">"},
    {"attribute name", "<a ", 'n', 8192, "=\"v\"/>"},
    {"attribute value", "<a v=\"", 'v', 0x80000, "\"/>"},
    {"comment", "<!--", 'c', 0x80000, "-->"},
    {"entity in text", "<a>x&", 'e', 30, ";</a>"},
    {"entity in a value", "<a v=\"&", 'e', 30, ";\"/>"},
};

TEST_F(XmlSaxParser, LimitsAreParseErrorsAtTheByteThatBreaksThem) {
  for (const limit_case& c : limit_cases) {
    SCOPED_TRACE(c.what);
    const std::string at_limit = c.before + std::string(c.limit, c.fill) + c.after;
    event_trace accepted;
    EXPECT_TRUE(vopa::xml_sax_parser::parse_memory(&accepted, at_limit));

    const std::string over = c.before + std::string(c.limit + 1, c.fill) + c.after;
    vopa::xml_sax_parser parser;
    event_trace trace;
    EXPECT_FALSE(parser.push(&trace, over.data(), over.size()));
    // Nothing after the breaking byte was read, and the parser stays failed.
    const events delivered = trace.events;
    EXPECT_FALSE(parser.push(&trace, "<b/>", 4));
    EXPECT_FALSE(parser.push(&trace, "", 0));
    EXPECT_EQ(trace.events, delivered);
    for (const std::string& e : delivered)
      EXPECT_EQ(e.find(std::string(c.limit, c.fill)), std::string::npos);

    // Byte by byte fails the same way, with the same events.
    const push_result bytes = parse_byte_by_byte(over);
    EXPECT_FALSE(bytes.ok);
    EXPECT_EQ(bytes.trace, delivered);
  }
}

TEST_F(XmlSaxParser, DecodedReferencesCountAgainstTheValueLimit) {
  const std::string fits = "<a v=\"" + std::string(0x80000 - 3, 'v') + "&#x263A;\"/>";
  event_trace trace;
  EXPECT_TRUE(vopa::xml_sax_parser::parse_memory(&trace, fits));
  const std::string over = "<a v=\"" + std::string(0x80000 - 2, 'v') + "&#x263A;\"/>";
  EXPECT_FALSE(vopa::xml_sax_parser::parse_memory(&trace, over));
}

TEST_F(XmlSaxParser, FailedParseMemoryDoesNotFinish) {
  event_trace trace;
  EXPECT_FALSE(vopa::xml_sax_parser::parse_memory(&trace, "<a>x&" + std::string(31, 'e') + ";"));
  // The text gathered before the broken reference is not handed out.
  EXPECT_EQ(trace.events, (events{"<a", ">"}));
}

TEST_F(XmlSaxParser, FinishHandsOutPendingTextAndClears) {
  vopa::xml_sax_parser parser;
  event_trace trace;
  ASSERT_TRUE(parser.push(&trace, "<a>abc", 6));
  EXPECT_TRUE(parser.finish(&trace));
  EXPECT_TRUE(parser.finish(&trace));
  EXPECT_EQ(trace.events, (events{"<a", ">", "t:abc"}));

  // A finish in the middle of a tag delivers nothing and leaves no name.
  vopa::xml_sax_parser in_tag;
  event_trace tag_trace;
  ASSERT_TRUE(in_tag.push(&tag_trace, "<abc", 4));
  EXPECT_TRUE(in_tag.finish(&tag_trace));
  EXPECT_TRUE(tag_trace.events.empty());
}

// Nesting costs the reader nothing: it keeps no stack.
TEST_F(XmlSaxParser, DeepNestingIsFlat) {
  constexpr std::size_t depth = 200000;
  std::string xml;
  for (std::size_t i = 0; i < depth; ++i) xml += "<a>";
  xml += "x";
  for (std::size_t i = 0; i < depth; ++i) xml += "</a>";
  event_trace trace;
  ASSERT_TRUE(vopa::xml_sax_parser::parse_memory(&trace, xml));
  EXPECT_EQ(trace.events.size(), 3 * depth + 1);
  EXPECT_EQ(trace.events[2 * depth], "t:x");
}

// Random input built from the characters that steer the reader, fed whole,
// byte by byte and in random pieces, gives the same result every time.
TEST_F(XmlSaxParser, PiecesOfAnySizeGiveTheSameEvents) {
  static const std::string pieces[] = {
      "<", ">", "/", "!", "?", "-", "--", "=", "\"", "'", "&", ";", "#", "#x", " ", "\t",
      "\r", "\n", "\r\n", "a", "b", "lt", "amp", "41", "65", "FFFD", "<!--", "-->", "<?",
      "?>", "</", "/>", "\xE2\x98\xBA", "\xFF", "\0"s,
  };
  std::mt19937 random(20240611);
  int failures = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string xml;
    const std::size_t count = random() % 60;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t which = random() % std::size(pieces);
      xml += pieces[which];
    }
    if (round % 50 == 0) xml += std::string(random() % 3000, "xy\r\n"[random() % 4]);
    SCOPED_TRACE(round);
    // A long entity name may break its limit; then all fail alike.
    const push_result whole = parse_whole(xml);
    const push_result bytes = parse_byte_by_byte(xml);
    EXPECT_EQ(bytes.ok, whole.ok);
    EXPECT_EQ(bytes.trace, whole.trace);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; !xml.empty() && (at += 1 + random() % 7) < xml.size();)
      cuts.push_back(at);
    const push_result pieces = parse_in_pieces(xml, cuts);
    EXPECT_EQ(pieces.ok, whole.ok);
    EXPECT_EQ(pieces.trace, whole.trace);
    failures += !whole.ok;
    // Outside input never yields a NUL from a reference.
    if (xml.find('\0') == std::string::npos) {
      for (const std::string& e : whole.trace) EXPECT_EQ(e.find('\0'), std::string::npos);
    }
  }
  EXPECT_LT(failures, 1000) << "most inputs must parse";
}

TEST(XmlWhitespace, IsTabLfCrAndSpace) {
  for (int c = -128; c < 128; ++c) {
    const bool expected = c == '\t' || c == '\n' || c == '\r' || c == ' ';
    EXPECT_EQ(vopa::xml_whitespace(static_cast<char>(c)), expected) << c;
  }
}

TEST(XmlSaxEvents, PrepareAttributeAndText) {
  std::string value = "a\r\nb\rc\nd\te\r\r\n";
  vopa::xml_sax_events::prepare_attribute(value);
  EXPECT_EQ(value, "a b c d e  ");
  std::string text = "a\r\nb\rc\nd\te\r\r\n";
  vopa::xml_sax_events::prepare_text(text);
  EXPECT_EQ(text, "a\nb\nc\nd\te\n\n");
}

// The default prepare step is the attribute normalization; a receiver may
// replace it.
TEST_F(XmlSaxParser, ReceiversMayReplaceThePrepareStep) {
  struct raw_values : event_trace {
    void xml_sax_prepare(std::string&) override {}
  } raw;
  ASSERT_TRUE(vopa::xml_sax_parser::parse_memory(&raw, "<a v=\"1\r\n2\"/>"));
  EXPECT_EQ(raw.events, (events{"<a", "@v=1\r\n2", "/>"}));
}

}  // namespace
