/*
 * Feeds XML dialog texts to the reader and checks either the JSON form of the tree it builds or
 * the step its failure names. Both results travel as one string: a helper turns a read into tree
 * or failure text, and a second helper recognises a failure by its opening words. Two tables hold
 * ordinary cases, one for accepted texts and one for refused ones. The remaining tests probe
 * limits on attribute paths, nesting and text length, pairing the largest accepted input with one
 * just past it. Those inputs are built from the reader's own constants, so they follow a change of
 * either constant.
 */
#include "dialog/xml_dialog_read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/exception_text.h"

namespace {

using namespace std::string_literals;

// The tree as compact JSON, or the failure's text. Trees of the tables are
// written as JSON text (whose reader knows only "\u" escapes) and compared in
// the writer's form.
std::string read_outcome(const std::string& xml) {
  std::string tree;
  // The lambda writes to the outer string, so the tree survives the call. When the read throws,
  // the assignment does not happen and the string stays empty.
  const std::string failure =
      qor_test::failure_of([&] { tree = qor_tesna::xml_dialog_read(xml).to_javascript(); });
  // An empty failure text means the read succeeded, so a caller gets exactly one of the two texts.
  return failure.empty() ? tree : failure;
}

// A tree can't pass as a failure here, because its JSON starts with "{" and not with ":Error".
bool fails_with(const std::string& outcome, const std::string& step) {
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test. The closing quote is part of the prefix, so a step whose name merely begins with
  // the wanted one does not match.
  return outcome.rfind(":Error in '" + step + "'", 0) == 0;
}

struct tree_case {
  const char* what;
  // Holds a std::string because one case has a NUL byte in its middle. A plain C string would end
  // there, and the reader would not be given the bytes that follow.
  std::string xml;
  const char* tree;
};

TEST(XmlDialogRead, BuildsTheTreeOfEachElement) {
  // Small differences in the input decide the tree. "<a/>" has no "value" member, while "<a></a>"
  // has an empty one. In "<a x=1/>" the unquoted value takes the slash, giving "1/", so the ">"
  // opens the element instead of closing it, and the value is empty as for any element left open
  // at the end. In the raw strings a backslash reaches the reader or the JSON parser as written;
  // in the ordinary literals "\\\\" is two backslashes, which the reader reduces to one.
  const tree_case cases[] = {
      {"the example dialog", R"(<dialog id="x"><button text="OK"/>Hello</dialog>)",
       R"({"attributes":{"id":"x"},"children":[{"attributes":{"text":"OK"},"name":"button"}],)"
       R"("name":"dialog","value":"Hello"})"},
      {"a self-closing element has neither value nor children", "<a/>",
       R"({"attributes":null,"name":"a"})"},
      {"a self-closing element with a blank before the slash", R"(<a  k="v" />)",
       R"({"attributes":{"k":"v"},"name":"a"})"},
      {"an element opened and closed with nothing between", "<a></a>",
       R"({"attributes":null,"name":"a","value":""})"},
      {"only blanks after the child keep the first text", "<a>one<b/>  \n </a>",
       R"({"attributes":null,"children":[{"attributes":null,"name":"b"}],"name":"a","value":"one"})"},
      {"a text after a child is the text when none came before", "<a> <b/>two</a>",
       R"({"attributes":null,"children":[{"attributes":null,"name":"b"}],"name":"a","value":"two"})"},
      {"a text surrounded by blanks and line breaks is trimmed", "<a>\r\n  Hello  world \n\t </a>",
       R"({"attributes":null,"name":"a","value":"Hello  world"})"},
      {"an attribute decoded: &amp;lt; stands for <", R"(<a v="1 &amp;lt; 2"/>)",
       R"({"attributes":{"v":"1 < 2"},"name":"a"})"},
      {"unquoted and quoted values in a start tag at the very end, no closing tag",
       R"(<a x=1 y="2">)", R"({"attributes":{"x":"1","y":"2"},"name":"a","value":""})"},
      {"a closing tag with a blank before its > leaves > as the parent's text",
       "<a><b>t</b ></a>",
       R"({"attributes":null,"children":[{"attributes":null,"name":"b","value":"t"}],)"
       R"("name":"a","value":">"})"},
      {"an attribute named x.y nests y in x", R"(<a x.y="1"/>)",
       R"({"attributes":{"x":{"y":"1"}},"name":"a"})"},
      {"an attribute name without = is dropped", R"(<a b c="1"/>)",
       R"({"attributes":{"c":"1"},"name":"a"})"},
      {"only names without = leave the attributes null", "<a b c ></a>",
       R"({"attributes":null,"name":"a","value":""})"},
      {"single and double quotes each end their own value", R"(<a x='1' y="2"/>)",
       R"({"attributes":{"x":"1","y":"2"},"name":"a"})"},
      {"each quote holds the other", R"(<a x='say "hi"' y="it's"/>)",
       R"({"attributes":{"x":"say \u0022hi\u0022","y":"it's"},"name":"a"})"},
      {"a backslash-escaped quote stays in the value", R"(<a x="1\"2" y='3\'4'/>)",
       R"({"attributes":{"x":"1\u00222","y":"3'4"},"name":"a"})"},
      {"blanks around = and an unquoted value ending at >", "<a x = 5>t</a>",
       R"({"attributes":{"x":"5"},"name":"a","value":"t"})"},
      {"an unquoted value runs over / to a blank or >", "<a x=1/>",
       R"({"attributes":{"x":"1/"},"name":"a","value":""})"},
      {"a tab does not end a tag name", "<a\tb>t</a\tb>",
       R"({"attributes":null,"name":"a\u0009b","value":"t"})"},
      {"attribute values keep inner blanks and line breaks but are trimmed",
       "<a v=\" one\n two \"/>", R"({"attributes":{"v":"one\u000a two"},"name":"a"})"},
      {"a backslash keeps the next character and is dropped", R"(<a p="C:\\dir\x"/>)",
       R"({"attributes":{"p":"C:\u005cdirx"},"name":"a"})"},
      {"a backslash-escaped < stays in the text", R"(<a>1 \< 2</a>)",
       R"({"attributes":null,"name":"a","value":"1 < 2"})"},
      {"an escaped backslash does not escape the < after it", R"(<a>dir\\<b/></a>)",
       R"({"attributes":null,"children":[{"attributes":null,"name":"b"}],)"
       R"("name":"a","value":"dir\u005c"})"},
      {"the six entities in order, others kept", "<a>&lt;b&gt; &#65;&amp;&quot;&apos;&#39;\\\\</a>",
       R"({"attributes":null,"name":"a","value":"<b> &#65;&\u0022''\u005c"})"},
      {"a bare & stays", "<a>Tom & Jerry</a>",
       R"({"attributes":null,"name":"a","value":"Tom & Jerry"})"},
      {"missing closing tags at the end of the text", "<a><b>text",
       R"({"attributes":null,"children":[{"attributes":null,"name":"b","value":"text"}],)"
       R"("name":"a","value":""})"},
      {"the end of the text after </", "<a>t</  ",
       R"({"attributes":null,"name":"a","value":"t"})"},
      {"a child with an empty name is not kept", "<a><>x</></a>",
       R"({"attributes":null,"name":"a","value":""})"},
      {"the text ends at a NUL byte", "<a/>\0<b/>"s, R"({"attributes":null,"name":"a"})"},
      {"children in document order", "<a><c/><b/><c>3</c></a>",
       R"({"attributes":null,"children":[{"attributes":null,"name":"c"},)"
       R"({"attributes":null,"name":"b"},{"attributes":null,"name":"c","value":"3"}],)"
       R"("name":"a","value":""})"},
  };
  for (const auto& c : cases) {
    qorjson::element expected;
    qorjson::element::parse_json(expected, c.tree, static_cast<int>(std::strlen(c.tree)));
    EXPECT_EQ(read_outcome(c.xml), expected.to_javascript()) << c.what;
  }
}

struct failure_case {
  const char* what;
  std::string xml;
  // The bare step name, as it stands between the quotes of the failure text.
  const char* step;
};

TEST(XmlDialogRead, FailsNamingTheStep) {
  // Some rows differ little from accepted texts. "<a>one<b/>two</a>" fails because the element
  // already has a text, yet the same shape with only a blank before the child is accepted. Blanks
  // after the child are fine when a closing tag follows, but fail when the text ends there.
  // Leftovers after a complete root are reported by "load", even when they look like an unfinished
  // tag.
  const failure_case cases[] = {
      {"a second non-blank text after a child", "<a>one<b/>two</a>", "parse_tag"},
      {"a closing tag of another name", "<a>x</b>", "parse_tag"},
      {"a closing tag of another name, nothing between", "<a></b>", "parse_tag"},
      {"a nested closing tag of another name", "<a><b>x</a></a>", "parse_tag"},
      {"non-blank characters after the root", "<a/>x", "load"},
      {"a second root element", "<a/><b/>", "load"},
      {"a closing tag after the root", "<a></a></a>", "load"},
      {"a closing tag alone", "</a>", "load"},
      {"an empty text", "", "parse_tag"},
      {"only blanks", " \r\n\t", "parse_tag"},
      {"text before the root", "hello<a/>", "parse_tag"},
      {"the end of the text inside a tag name", "<dialog", "parse_tag"},
      {"the end of the text inside a child's name", "<a><b", "parse_tag"},
      {"the end of the text inside a closing tag", "<a>x</a", "parse_tag"},
      {"a non-blank text after a child at the end of the text", "<a>x<b/> y", "parse_tag"},
      {"only blanks after a child and text at the end of the text", "<a>x<b/>  ", "parse_tag"},
      {"the end of the text after a quoted value", R"(<a x=1 y="2")", "parse_attributes"},
      {"the end of the text inside a quoted value", R"(<a x="1)", "parse_attributes"},
      {"the end of the text after an escaped quote", R"(<a x="1\")", "parse_attributes"},
      {"the end of the text after an attribute name", "<a x", "parse_attributes"},
      {"the end of the text after an unquoted value", "<a x=1", "parse_attributes"},
      {"an attribute name runs to a blank or =, over >", "<a b>x</a>", "parse_attributes"},
      {"a slash not followed by >", "<a/x>", "parse_tag"},
      {"a slash at the end of the text", "<a/", "parse_tag"},
      {"an unfinished element after the root", "<a/><b", "load"},
      {"a declaration", "<?xml version=\"1.0\"?><a/>", "parse_attributes"},
      {"a comment before the root", "<!-- c --><a/>", "parse_attributes"},
      {"a comment in an element", "<a><!-- c -->x</a>", "parse_attributes"},
      {"a comment after the root", "<a/><!-- c -->", "load"},
  };
  for (const auto& c : cases) {
    const std::string outcome = read_outcome(c.xml);
    // The outcome is printed too, so a text that was wrongly accepted shows the tree it gave.
    EXPECT_TRUE(fails_with(outcome, c.step)) << c.what << ": " << outcome;
  }
}

// A name from the server is a path in the tree: only plain components are
// taken, so it can add object levels but never index or grow an array.
TEST(XmlDialogRead, RefusesAttributeNamesThatAreNotPlainPaths) {
  // Brackets matter because the tree's own path syntax uses them for array elements, as in
  // "children[1].value" further down.
  const char* const names[] = {
      "x[100000000]", "x[]", "[3]", "x.[2]", "x..y", ".x", "x.", "a:b", "x\xc3\xa4",
      "k2345678901234567890123456789012345678901234567890123456789012345",  // 65 characters
  };
  for (const char* name : names) {
    // The rest of the element is valid, so only the name can cause the failure.
    const std::string outcome = read_outcome("<a " + std::string(name) + "=\"1\"/>");
    EXPECT_TRUE(fails_with(outcome, "parse_attributes")) << name << ": " << outcome;
  }
  std::string too_many_levels = "k";
  // Starting from one component, the loop adds dialog_max_depth more, which is one level too many.
  // With a limit of 3 it would give "k.k.k.k".
  for (std::size_t i = 0; i < qor_tesna::dialog_max_depth; ++i) too_many_levels += ".k";
  EXPECT_TRUE(fails_with(read_outcome("<a " + too_many_levels + "=\"1\"/>"), "parse_attributes"));
  // Dropping the leading "k." leaves exactly dialog_max_depth components, the deepest path
  // accepted.
  const std::string most_levels = too_many_levels.substr(2);
  const qorjson::element deep = qor_tesna::xml_dialog_read("<a " + most_levels + "=\"1\"/>");
  EXPECT_EQ(deep.c_get_value_auto("attributes." + most_levels, nullptr, ""), "1");

  // The length limit applies to a single component: the whole name below has 71 characters and is
  // still accepted, while one component of 65 is refused above.
  const std::string longest_key(64, 'k');
  EXPECT_EQ(read_outcome("<a A-z_09." + longest_key + "=\"1\"/>"),
            R"({"attributes":{"A-z_09":{")" + longest_key + R"(":"1"}},"name":"a"})");
}

// Gives depth elements, one inside the other, with the root counted: 2 gives "<e><e></e></e>".
std::string nested(std::size_t depth) {
  std::string xml;
  for (std::size_t i = 0; i < depth; ++i) xml += "<e>";
  for (std::size_t i = 0; i < depth; ++i) xml += "</e>";
  return xml;
}

TEST(XmlDialogRead, BoundsTheNesting) {
  const std::string deepest = read_outcome(nested(qor_tesna::dialog_max_depth));
  // Only the start is compared. The "children" member shows that a tree came back, since a failure
  // text would begin differently.
  EXPECT_EQ(deepest.rfind(R"({"attributes":null,"children":[)", 0), 0u) << deepest;

  EXPECT_TRUE(fails_with(read_outcome(nested(qor_tesna::dialog_max_depth + 1)), "parse_tag"));
  EXPECT_TRUE(fails_with(read_outcome(nested(10000)), "parse_tag"));
  // Never closed, as a hostile server would send it.
  std::string unclosed;
  for (int i = 0; i < 10000; ++i) unclosed += "<e>";
  // Missing closing tags at the end of the text are accepted in the table of trees, so it is the
  // depth that must cause this failure.
  EXPECT_TRUE(fails_with(read_outcome(unclosed), "parse_tag"));
}

TEST(XmlDialogRead, BoundsTheText) {
  // Exactly at the limit, so the single extra character added further down is the first length
  // refused.
  const std::string longest(qor_tesna::dialog_max_text, 't');
  const qorjson::element root = qor_tesna::xml_dialog_read("<a>" + longest + "</a>");
  EXPECT_EQ(root.c_get_value_auto("value", nullptr, ""), longest);

  EXPECT_TRUE(fails_with(read_outcome("<a>" + longest + "t</a>"), "parse_tag"));
  // Blanks count as well: the text is bounded before it is trimmed.
  EXPECT_TRUE(fails_with(read_outcome("<a> " + longest + "</a>"), "parse_tag"));
  // Each stretch on its own: two long texts of two elements are fine.
  const std::string half(qor_tesna::dialog_max_text / 2 + 1, 'h');
  // Each half is within the limit, but together they exceed it: a limit of 100 would give 51 + 51
  // = 102. The index counts from 0, so this reads the second child, where a limit on the running
  // total would already have been passed.
  EXPECT_EQ(qor_tesna::xml_dialog_read("<a><b>" + half + "</b><c>" + half + "</c></a>")
                .c_get_value_auto("children[1].value", nullptr, ""),
            half);
}

}  // namespace
