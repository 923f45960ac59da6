/*
 * Plays scripts of SAX events into the string writer and the netbuf writer and compares the XML
 * they produce. Most cases go through one helper that runs a script against both writers, so each
 * expected text is checked for the two at once. The refusal test drives the writers directly
 * instead, because it must see what is left in the output after a throw.
 */
#include "xml/xml_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/exception.h"
#include "netbuf/netbuf.h"

namespace {

using namespace std::string_literals;
using vopa::xml_sax_events;

// The events of a case, played into any receiver.
using event_script = std::function<void(xml_sax_events&)>;

// What both writers make of the script; they must agree.
std::string written(const event_script& script) {
  std::string text;
  vopa::xml_write_string to_string(&text);
  script(to_string);
  vopa::netbuf buffer;
  vopa::xml_write_buffer to_buffer(&buffer);
  script(to_buffer);
  // The buffer started empty, so its whole content is this script's output. A mismatch is recorded
  // without stopping, and the caller still compares the returned text with its own expectation.
  EXPECT_EQ(buffer.to_string(), text);
  return text;
}

struct writer_case {
  const char* what;
  event_script script;
  std::string xml;
};

const writer_case writer_cases[] = {
    {"empty element",
     [](xml_sax_events& w) {
       w.xml_sax_element_begin("a");
       w.xml_sax_element_end_empty();
     },
     "<a/>"},
    {"attributes, text and end",
     [](xml_sax_events& w) {
       w.xml_sax_element_begin("a");
       w.xml_sax_element_attribute("x", "1 \"2\" <3> & 'q'");
       w.xml_sax_element_attribute("y", "");
       w.xml_sax_element_children();
       // Double quotes stay literal here but become &quot; in the attribute value above, where
       // they would end it. Escaping > as well keeps ]]> out of text, where XML forbids it.
       w.xml_sax_text("\"t\" <&> ]]> 'q'");
       w.xml_sax_element_end("a");
     },
     "<a x=\"1 &quot;2&quot; &lt;3&gt; &amp; 'q'\" y=\"\">\"t\" &lt;&amp;&gt; ]]&gt; 'q'</a>"},
    {"nested with a comment",
     [](xml_sax_events& w) {
       w.xml_sax_comment(" top ");
       w.xml_sax_element_begin("a");
       w.xml_sax_element_children();
       w.xml_sax_element_begin("b");
       w.xml_sax_element_end_empty();
       // XML reads no references inside a comment, so &amp; and the angle brackets must go out
       // exactly as they came.
       w.xml_sax_comment("<b>&amp;</b>");
       w.xml_sax_element_end("a");
     },
     "<!-- top --><a><b/><!--<b>&amp;</b>--></a>"},
    {"characters XML cannot carry are dropped",
     [](xml_sax_events& w) {
       w.xml_sax_element_begin("a");
       // The s suffix applies to the joined literal, so the NUL is part of the value and not its
       // end. Keeping "2" in a separate literal stops \0 and 2 from being read as one octal
       // escape.
       w.xml_sax_element_attribute("v", "1\x07\0"s "2");
       w.xml_sax_element_children();
       w.xml_sax_text("x\x01\xEF\xBF\xBEy\xFF");
       w.xml_sax_element_end("a");
     },
     "<a v=\"12\">xy</a>"},
};

TEST(XmlWriter, WritesEvents) {
  for (const writer_case& c : writer_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(written(c.script), c.xml);
  }
}

struct comment_case {
  std::string text;
  std::string xml;
};

// "--" may not occur inside a comment and a comment may not end with '-':
// a blank follows every '-' that another '-' or the end follows.
const comment_case comment_cases[] = {
    {"a--b", "<!--a- -b-->"},
    {"a-", "<!--a- -->"},
    {"---", "<!--- - - -->"},
    {"-a-b", "<!---a-b-->"},
    {"-->", "<!--- ->-->"},
    {"", "<!---->"},
    {"\x07x\xEF\xBF\xBF", "<!--x-->"},
    {"-\x07-", "<!--- - -->"},
};

// Dropped characters must not hide a double hyphen: in "-\x07-" the control goes, the two hyphens
// become neighbours, and each gets its blank, giving "- - ".
TEST(XmlWriter, CommentsStayWellFormed) {
  for (const comment_case& c : comment_cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(written([&](xml_sax_events& w) { w.xml_sax_comment(c.text); }), c.xml);
  }
}

// The middle dot, combining accent and undertie after x may continue a name but not start one; a
// lone colon counts as a name too.
const std::string good_names[] = {
    "a", "_x", "A-b.c9", "a:b", ":", "\xC3\xA9t\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87",
    "x\xC2\xB7\xCC\x80\xE2\x80\xBF", "\xF0\x90\x80\x80",
};

// Covers truncated UTF-8, an encoded surrogate and characters that may only follow a first one.
// The literals are split before "a" because a hex escape would otherwise take it as another digit.
const std::string bad_names[] = {
    "", "1a", "-a", ".a", "a b", "a<", "a>", "a/", "a=", "a\"", "a'", "a&", "a\t", "a\0"s,
    "a\x01", "a\xFF", "a\xC3", "\xC2\xB7" "a", "\xCC\x80" "a", "\xEF\xBF\xBE",
    "a\xED\xA0\x80",
};

TEST(XmlWriter, AcceptsXmlNames) {
  for (const std::string& name : good_names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(written([&](xml_sax_events& w) {
                w.xml_sax_element_begin(name);
                w.xml_sax_element_attribute(name, "v");
                // This closes the start tag, so the end event writes a full end tag although
                // nothing lies between.
                w.xml_sax_element_children();
                w.xml_sax_element_end(name);
              }),
              "<" + name + " " + name + "=\"v\"></" + name + ">");
  }
}

// A name that XML cannot carry is refused before anything of its event is
// written.
TEST(XmlWriter, RefusesOtherNames) {
  // Each event is played alone into a fresh writer, so a refusal at the element's beginning cannot
  // mask a missing check in the other two.
  const std::function<void(xml_sax_events&, const std::string&)> events_with_names[] = {
      [](xml_sax_events& w, const std::string& name) { w.xml_sax_element_begin(name); },
      [](xml_sax_events& w, const std::string& name) { w.xml_sax_element_attribute(name, "v"); },
      [](xml_sax_events& w, const std::string& name) { w.xml_sax_element_end(name); },
  };
  for (const std::string& name : bad_names) {
    SCOPED_TRACE(name);
    for (const auto& event : events_with_names) {
      // Starting from "<r>" shows that a throw neither adds to the text already there nor clears
      // it.
      std::string text = "<r>";
      vopa::xml_write_string writer(&text);
      EXPECT_THROW(event(writer, name), vopa::exception);
      EXPECT_EQ(text, "<r>");
      vopa::netbuf buffer;
      vopa::xml_write_buffer buffer_writer(&buffer);
      EXPECT_THROW(event(buffer_writer, name), vopa::exception);
      EXPECT_TRUE(buffer.empty());
    }
  }
}

}  // namespace
