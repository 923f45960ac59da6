// The XML reader and writer against libxml2's xmllint: documents our writer
// makes from hostile events must be well-formed and mean what the events
// said, and documents both parsers read must give the same content.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/tokens.h"
#include "text/peer_command.h"
#include "xml/xml_entities.h"
#include "xml/xml_name.h"
#include "xml/xml_sax_parser.h"
#include "xml/xml_writer.h"
#include "xml_events_support.h"

namespace {

using namespace std::string_literals;
using vopa::xml_sax_events;

class XmlXmllint : public testing::Test {
 protected:
  void SetUp() override {
    if (!peer::available("xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    vopa::init_xml_sax();
  }
};

// xmllint's canonical form of the document; false when it is not
// well-formed.
bool xmllint_canonical(const std::string& xml, std::string* canonical) {
  return peer::run("xmllint --nonet --c14n - 2>/dev/null", xml, canonical);
}

// For each document, every line xmllint prints about it (errors and
// warnings alike); checked in one run over all of them.
std::vector<std::string> xmllint_complaints(const std::vector<std::string>& documents) {
  std::vector<std::unique_ptr<peer::temp_file>> files;
  std::string command = "xmllint --nonet --noout";
  for (const std::string& xml : documents) {
    files.push_back(std::make_unique<peer::temp_file>(xml));
    command += " '" + files.back()->path() + "'";
  }
  std::string output;
  peer::run(command + " 2>&1", "", &output);
  std::vector<std::string> lines;
  tokenize(&lines, output, '\n');
  std::vector<std::string> complaints(documents.size());
  for (const std::string& line : lines)
    for (std::size_t i = 0; i < files.size(); ++i)
      if (starts_with(line, files[i]->path() + ":")) complaints[i] += line + "\n";
  return complaints;
}

std::size_t pick(std::mt19937& random, std::size_t count) { return random() % count; }

template <class T, std::size_t n>
const T& pick(std::mt19937& random, const T (&choices)[n]) {
  return choices[pick(random, n)];
}

// Pieces of hostile text and what remains of each once the characters XML
// cannot carry are dropped.
struct hostile_piece {
  std::string raw;
  std::string kept;
};

const hostile_piece hostile_pieces[] = {
    {"a", "a"}, {"Z9", "Z9"}, {" ", " "}, {"<", "<"}, {">", ">"}, {"&", "&"}, {"\"", "\""},
    {"'", "'"}, {"]]>", "]]>"}, {"--", "--"}, {"-", "-"}, {"\t", "\t"}, {"\n", "\n"},
    {"\r", "\r"}, {"\r\n", "\r\n"}, {"&amp;", "&amp;"}, {"&#65;", "&#65;"}, {"<!--", "<!--"},
    {"-->", "-->"}, {"<![CDATA[", "<![CDATA["}, {"?>", "?>"}, {"=", "="},
    {"\xC3\xA9", "\xC3\xA9"}, {"\xE2\x82\xAC", "\xE2\x82\xAC"},
    {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, {"\xC2\x85", "\xC2\x85"},
    {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    // Dropped: controls, C1, surrogates, non-characters, malformed UTF-8.
    {"\0"s, ""}, {"\x01", ""}, {"\x07", ""}, {"\x1B", ""}, {"\x7F", ""}, {"\xC2\x80", ""},
    {"\xC2\x9F", ""}, {"\xED\xA0\x80", ""}, {"\xEF\xBF\xBE", ""}, {"\xEF\xBF\xBF", ""},
    {"\xEF\xB7\x90", ""}, {"\xF0\x9F\xBF\xBF", ""}, {"\x80", ""}, {"\xBF", ""},
    {"\xC0\xAF", ""}, {"\xF4\x90\x80\x80", ""},
};

// Name pieces; the valid ones first.
const std::string name_pieces[] = {
    "a", "b", "Z", "_", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x90\x80\x80",  // may start a name
    "0", "-", ".", "\xC2\xB7", "\xCC\x80", "\xE2\x80\xBF",              // may follow
    " ", "<", "&", "\"", "=", "/", ">", "'", "\t", "\x01", "\xFF", "\xC3", "\xED\xA0\x80",
    "\xC2\xA0", "\xCD\xBE", "\xEF\xBF\xBE", "",
};
constexpr std::size_t start_pieces = 7;
constexpr std::size_t valid_pieces = 13;

// A name of one to four pieces; one in `one_in` is drawn from every piece,
// the others from pieces that make an XML name.
std::string random_name(std::mt19937& random, std::size_t one_in) {
  const bool hostile = pick(random, one_in) == 0;
  std::string name = name_pieces[pick(random, hostile ? std::size(name_pieces) : start_pieces)];
  for (std::size_t n = pick(random, 4); n > 0; --n)
    name += name_pieces[pick(random, hostile ? std::size(name_pieces) : valid_pieces)];
  return name;
}

// "--" broken up and no '-' at the end, as the writer promises.
std::string without_double_hyphens(std::string text) {
  while (replace_all(text, "--", "- -")) {
  }
  if (!text.empty() && text.back() == '-') text += ' ';
  return text;
}

// Plays random events with hostile content into the writer and, in the form
// XML reads them back, into `expected`. Random bytes make the expectation
// unknown; `known` then turns false.
class hostile_events {
 public:
  hostile_events(std::mt19937& random, xml_sax_events& writer, xml_sax_events& expected)
      : m_random(random), m_writer(writer), m_expected(expected) {}

  bool known = true;

  void document() {
    for (std::size_t n = pick(m_random, 3); n > 0; --n) comment();
    element(0);
    for (std::size_t n = pick(m_random, 3); n > 0; --n) comment();
  }

 private:
  void element(int depth) {
    const std::string name = random_name(m_random, 40);
    both([&](xml_sax_events& e) { e.xml_sax_element_begin(name); });
    std::vector<std::string> used;
    for (std::size_t n = pick(m_random, 4); n > 0; --n) {
      const std::string attribute = random_name(m_random, 40);
      if (std::find(used.begin(), used.end(), attribute) != used.end()) continue;
      used.push_back(attribute);
      std::string value, kept;
      hostile_text(&value, &kept);
      xml_sax_events::prepare_attribute(kept);  // XML's attribute-value normalization
      m_writer.xml_sax_element_attribute(attribute, value);
      m_expected.xml_sax_element_attribute(attribute, kept);
    }
    const std::size_t items = depth < 5 ? pick(m_random, 5) : 0;
    if (items == 0 && pick(m_random, 2) == 0) {
      both([](xml_sax_events& e) { e.xml_sax_element_end_empty(); });
      return;
    }
    both([](xml_sax_events& e) { e.xml_sax_element_children(); });
    bool after_text = false;
    for (std::size_t i = 0; i < items; ++i) {
      const std::size_t item = pick(m_random, 3);
      // Two texts in a row would meet in the output, where a CR at the end
      // of one and an LF at the start of the next make one line end.
      if (item == 2 && after_text) continue;
      after_text = item == 2;
      switch (item) {
        case 0: element(depth + 1); break;
        case 1: comment(); break;
        default: {
          std::string text, kept;
          hostile_text(&text, &kept);
          xml_sax_events::prepare_text(kept);  // XML's line-end normalization
          m_writer.xml_sax_text(text);
          m_expected.xml_sax_text(kept);
        }
      }
    }
    both([&](xml_sax_events& e) { e.xml_sax_element_end(name); });
  }

  void comment() {
    std::string text, kept;
    hostile_text(&text, &kept);
    kept = without_double_hyphens(kept);
    xml_sax_events::prepare_text(kept);
    m_writer.xml_sax_comment(text);
    m_expected.xml_sax_comment(kept);
  }

  void hostile_text(std::string* raw, std::string* kept) {
    for (std::size_t n = pick(m_random, 9); n > 0; --n) {
      if (pick(m_random, 30) == 0) {
        for (std::size_t bytes = 1 + pick(m_random, 4); bytes > 0; --bytes)
          *raw += static_cast<char>(m_random());
        known = false;
        continue;
      }
      const hostile_piece& piece = pick(m_random, hostile_pieces);
      *raw += piece.raw;
      *kept += piece.kept;
    }
  }

  template <class F>
  void both(F event) {
    event(m_writer);
    event(m_expected);
  }

  std::mt19937& m_random;
  xml_sax_events& m_writer;
  xml_sax_events& m_expected;
};

struct written_document {
  std::string xml;
  std::string expected;  // its canonical form, empty when not known
};

TEST_F(XmlXmllint, WriterOutputIsWellFormedForHostileEvents) {
  std::mt19937 random(1146);
  std::vector<written_document> documents;
  std::size_t refused = 0;
  for (int round = 0; round < 3000; ++round) {
    written_document d;
    vopa::xml_write_string writer(&d.xml);
    xml_test::canonical_form expected;
    hostile_events events(random, writer, expected);
    try {
      events.document();
    } catch (const vopa::exception&) {
      ++refused;  // a name that XML cannot carry; the names test checks those
      continue;
    }
    if (events.known) d.expected = expected.out;
    documents.push_back(d);
  }
  EXPECT_GT(documents.size(), 2000u) << "too few documents survive the names";
  EXPECT_GT(refused, 100u) << "too few hostile names";

  // Well-formed, without a single complaint, in batches of one xmllint run.
  constexpr std::size_t batch = 250;
  for (std::size_t first = 0; first < documents.size(); first += batch) {
    std::vector<std::string> xml;
    for (std::size_t i = first; i < std::min(first + batch, documents.size()); ++i)
      xml.push_back(documents[i].xml);
    const std::vector<std::string> complaints = xmllint_complaints(xml);
    for (std::size_t i = 0; i < xml.size(); ++i)
      EXPECT_EQ(complaints[i], "") << "document " << first + i << ": " << xml[i];
  }

  // The content survives: what xmllint reads is what the events said, and
  // our reader reads the same.
  std::size_t compared = 0;
  for (const written_document& d : documents) {
    if (d.expected.empty() || compared == 400) continue;
    ++compared;
    SCOPED_TRACE(d.xml);
    std::string theirs;
    ASSERT_TRUE(xmllint_canonical(d.xml, &theirs));
    EXPECT_EQ(theirs, d.expected);
    xml_test::canonical_form ours;
    ASSERT_TRUE(vopa::xml_sax_parser::parse_memory(&ours, d.xml));
    EXPECT_EQ(ours.out, d.expected);
  }
  EXPECT_EQ(compared, 400u);
}

// The writer's name check agrees with libxml2: a name is accepted exactly
// when xmllint reads it back whole as the root element's name.
TEST_F(XmlXmllint, NameCheckAgreesWithXmllint) {
  std::mt19937 random(46);
  std::vector<std::string> names = {":", "a:b", "_:-"};
  for (int i = 0; i < 300; ++i) names.push_back(random_name(random, 2));
  std::size_t accepted = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string read_back;
    const bool parsed = peer::run("xmllint --nonet --xpath 'name(/*)' - 2>/dev/null",
                                  "<" + name + "/>", &read_back);
    const bool theirs = parsed && read_back == name + "\n";
    EXPECT_EQ(vopa::xml_is_name(name), theirs);
    accepted += theirs;
  }
  EXPECT_GT(accepted, 100u);
  EXPECT_LT(accepted, names.size() - 50);
}

// Text, attribute value and comment pieces that a well-formed document may
// hold literally. Character references to TAB (in values), LF and CR are left
// out: this reader normalizes after decoding references, XML before.
const std::string text_pieces[] = {
    "a", "Z", " ", ">", "]", "\"", "'", "\t", "\n", "\r\n", "\r", "-", "&lt;", "&gt;", "&amp;",
    "&quot;", "&apos;", "&#65;", "&#x263A;", "&#9;", "&#x1F600;", "\xC3\xA9",
    "\xF0\x9F\x98\x80", "\xC2\x85",
};
const std::string value_pieces[] = {
    "a", " ", "\t", "\n", "\r\n", "\r", ">", "'", "/", "=", "&lt;", "&amp;", "&quot;", "&gt;",
    "&apos;", "&#65;", "&#x263A;", "\xC3\xA9", "\xF0\x9F\x98\x80",
};
const std::string comment_pieces[] = {
    "a", " ", "<", ">", "&", "x-y", "\r\n", "\n", "\xC3\xA9", "'", "\"",
};
const std::string element_names[] = {
    "a", "b", "r", "x-y", "_1", "\xC3\xA9", "\xE4\xB8\xAD", "A.b", "n\xC2\xB7",
};
const std::string blanks[] = {" ", "\t", "\n", "\r\n", "  "};

// Writes random well-formed documents in many spellings.
class document_writer {
 public:
  explicit document_writer(std::mt19937& random) : m_random(random) {}

  std::string document() {
    std::string xml;
    if (pick(m_random, 2) == 0) xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + blank();
    if (pick(m_random, 3) == 0) xml += "<!DOCTYPE r>" + blank();
    for (std::size_t n = pick(m_random, 3); n > 0; --n) xml += comment() + maybe_blank();
    xml += element(0);
    for (std::size_t n = pick(m_random, 3); n > 0; --n) xml += maybe_blank() + comment();
    return xml + maybe_blank();
  }

 private:
  std::string element(int depth) {
    const std::string name = pick(m_random, element_names);
    std::string xml = "<" + name;
    std::vector<std::string> used;
    for (std::size_t n = pick(m_random, 4); n > 0; --n) {
      const std::string attribute = pick(m_random, element_names);
      if (std::find(used.begin(), used.end(), attribute) != used.end()) continue;
      used.push_back(attribute);
      xml += blank() + attribute + maybe_blank() + "=" + maybe_blank() + "\"" +
             pieces(value_pieces, 8) + "\"";
    }
    xml += maybe_blank();
    const std::size_t items = depth < 5 ? pick(m_random, 5) : 0;
    if (items == 0 && pick(m_random, 2) == 0) return xml + "/>";
    xml += ">";
    for (std::size_t i = 0; i < items; ++i) {
      switch (pick(m_random, 4)) {
        case 0: xml += element(depth + 1); break;
        case 1: xml += comment(); break;
        case 2: xml += text(pick(m_random, 20) == 0 ? 2000 : 10); break;
        default: xml += blank(); break;
      }
    }
    return xml + "</" + name + maybe_blank() + ">";
  }

  std::string text(std::size_t most) {
    std::string text = pieces(text_pieces, most);
    while (replace_all(text, "]]>", "]]&gt;")) {
    }
    return text;
  }

  std::string comment() { return "<!--" + pieces(comment_pieces, 8) + "-->"; }

  template <std::size_t n>
  std::string pieces(const std::string (&choices)[n], std::size_t most) {
    std::string text;
    for (std::size_t count = pick(m_random, most + 1); count > 0; --count)
      text += pick(m_random, choices);
    return text;
  }

  std::string blank() { return pick(m_random, blanks); }
  std::string maybe_blank() { return pick(m_random, 2) == 0 ? "" : blank(); }

  std::mt19937& m_random;
};

TEST_F(XmlXmllint, ReaderReadsWhatXmllintReads) {
  std::mt19937 random(29);
  document_writer writer(random);
  for (int round = 0; round < 1000; ++round) {
    const std::string xml = writer.document();
    SCOPED_TRACE(xml);
    std::string theirs;
    ASSERT_TRUE(xmllint_canonical(xml, &theirs));
    xml_test::canonical_form ours;
    ASSERT_TRUE(vopa::xml_sax_parser::parse_memory(&ours, xml));
    EXPECT_EQ(ours.out, theirs);

    // The same events whether the document arrives whole or in pieces.
    xml_test::event_trace whole;
    ASSERT_TRUE(vopa::xml_sax_parser::parse_memory(&whole, xml));
    vopa::xml_sax_parser parser;
    xml_test::event_trace pieces;
    for (std::size_t at = 0, size; at < xml.size(); at += size) {
      size = std::min<std::size_t>(1 + pick(random, 5), xml.size() - at);
      ASSERT_TRUE(parser.push(&pieces, xml.data() + at, size));
    }
    parser.finish(&pieces);
    EXPECT_EQ(pieces.events, whole.events);
  }
}

}  // namespace
