/*
 * Checks the readable text of dump_element and the nested HTML lists of dump_element_html against
 * exact output. Both show kinds they cannot print as nothing and must not throw, even for trees
 * deeper than qorjson::max_depth.
 */
#include "json/json_dump.h"

#include <gtest/gtest.h>

#include <string>

#include "netbuf/netbuf.h"
#include "json/element.h"
#include "tree_text.h"

namespace {

using qorjson::dump_element;
using qorjson::dump_element_html;
using qorjson::element;
using tree_text::tree;

TEST(JsonDump, IndentsFourSpacesPerLevel) {
  // Filled containers put each item on a line of its own; an empty object prints as "{ }", an
  // empty array as "[]".
  EXPECT_EQ(dump_element(tree("{\"a\":[1,2],\"b\":{}}")),
            "{\n"
            "    \"a\" : [\n"
            "        1,\n"
            "        2\n"
            "    ],\n"
            "    \"b\" : { }\n"
            "}");
  EXPECT_EQ(dump_element(tree("[[3,{\"k\":\"v\"}],[]]")),
            "[\n"
            "    [\n"
            "        3,\n"
            "        {\n"
            "            \"k\" : \"v\"\n"
            "        }\n"
            "    ],\n"
            "    []\n"
            "]");
}

TEST(JsonDump, QuotesStringsLikeTheWriterAndSkipsOtherKinds) {
  element e = tree("{\"s\":\"a<b\",\"n\":-3,\"z\":null}");
  e.get("nb").make_netbuf() = vopa::netbuf::from_string("bytes");
  e.get("raw").make_raw_javascript() = "[1]";
  // Skipped values keep their key and comma, so such a dump is not valid JSON.
  EXPECT_EQ(dump_element(e),
            "{\n"
            "    \"n\" : -3,\n"
            "    \"nb\" : ,\n"
            "    \"raw\" : ,\n"
            "    \"s\" : \"a\\u003cb\",\n"
            "    \"z\" : \n"
            "}");
  EXPECT_EQ(dump_element(element()), "");
}

TEST(JsonDump, HtmlNestsLists) {
  // Member strings lose their quotes, but array items are shown as dump_element prints them, hence
  // the quoted "x".
  EXPECT_EQ(dump_element_html(tree("{\"<k>\":\"a&'b\",\"list\":[1,\"x\",{\"q\":2}],\"n\":7}")),
            "<ul>"
            "<li>&lt;k&gt; : a&amp;&#39;b</li>"
            "<li>list : <ul><li>1</li><li>\"x\"</li><li>{\n    \"q\" : 2\n}</li></ul></li>"
            "<li>n : 7</li>"
            "</ul>");
  EXPECT_EQ(dump_element_html(tree("\"<script>\"")), "&lt;script&gt;");
  EXPECT_EQ(dump_element_html(element()), "");
}

TEST(JsonDump, NeverThrowsOnDeepTrees) {
  element deep;
  element* e = &deep;
  // The loop includes max_depth itself, which makes one level too many.
  for (int i = 0; i <= qorjson::max_depth; ++i) e = &e->make_object()["k"];
  std::string text;
  EXPECT_NO_THROW(text = dump_element(deep));
  EXPECT_NO_THROW(text = dump_element_html(deep));
}

}  // namespace
