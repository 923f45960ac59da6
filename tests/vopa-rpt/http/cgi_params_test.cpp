#include "http/cgi_params.h"

#include <gtest/gtest.h>

namespace {

using vopa::cgi_param_map;

TEST(CgiParams, ParseQueries) {
  EXPECT_EQ(vopa::cgi_parse_param("a=1&&=2&b&c=x=y", '&', '='),
            (cgi_param_map{{"a", "1"}, {"b", ""}, {"c", "x=y"}}));
  EXPECT_EQ(vopa::cgi_parse_param("a=1&a=2&%41+b=c+d%26", '&', '='),
            (cgi_param_map{{"a", "2"}, {"A b", "c d&"}}));
  EXPECT_EQ(vopa::cgi_parse_param("k:v;l:w", ';', ':'), (cgi_param_map{{"k", "v"}, {"l", "w"}}));
  EXPECT_TRUE(vopa::cgi_parse_param("", '&', '=').empty());
  // Names and values beyond the in-place buffers.
  const std::string big(300, 'n');
  EXPECT_EQ(vopa::cgi_parse_param(big + "=" + big, '&', '='), (cgi_param_map{{big, big}}));
}

TEST(CgiParams, EncodeDecodeRoundTrips) {
  const cgi_param_map cases[] = {
      {{"a", "1"}, {"b", ""}, {"c", "x=y"}},
      {{"name with space", "value & more"}, {"%", "+"}, {"uni", "\xc3\xa9\xe2\x82\xac"}},
      {{"x", std::string("\0\r\n", 3)}, {"-._~", "-._~"}},
  };
  for (const cgi_param_map& params : cases) {
    for (auto mode : {vopa::urlencode_strict, vopa::urlencode_unreserved}) {
      const std::string query = vopa::cgi_get_param(params, mode);
      EXPECT_EQ(vopa::cgi_parse_param(query, '&', '='), params) << query;
    }
  }
  EXPECT_EQ(
      vopa::cgi_get_param({{"", "dropped"}, {"b", "a b"}, {"a", "-"}}, vopa::urlencode_strict),
      "a=%2d&b=a+b");
}

TEST(CgiParams, UnpackKeepsExistingNames) {
  cgi_param_map params{{"a", "kept"}};
  vopa::unpack_search_params(params, "a=new&b=2");
  EXPECT_EQ(params, (cgi_param_map{{"a", "kept"}, {"b", "2"}}));
}

TEST(CgiParams, ParsePathParam) {
  std::string path = "old", query = "old", fragment = "old";
  vopa::cgi_parse_path_param("/a+b%2F//c?x=%41#f%20+#g", &path, &query, &fragment, true);
  EXPECT_EQ(path, "/a+b/c");
  EXPECT_EQ(query, "x=%41");
  EXPECT_EQ(fragment, "f +#g");
  vopa::cgi_parse_path_param("//a//b", &path, &query, nullptr, false);
  EXPECT_EQ(path, "//a//b");
  EXPECT_EQ(query, "");
  vopa::cgi_parse_path_param("p?q", nullptr, &query, nullptr, true);
  EXPECT_EQ(query, "q");
}

TEST(CgiParams, MakePathParam) {
  std::string out = "kept";
  vopa::cgi_make_path_param(&out, "", "", "", true, vopa::urlencode_strict);
  EXPECT_EQ(out, "kept");
  vopa::cgi_make_path_param(&out, "/a b//c-d.e_f~", "x=1", "f g", true, vopa::urlencode_strict);
  EXPECT_EQ(out, "/a%20b/c-d.e_f%7e?x=1#f%20g");
  vopa::cgi_make_path_param(&out, "//a", "", "", false, vopa::urlencode_unreserved);
  EXPECT_EQ(out, "//a");
  // A '?' or '#' in the path is encoded, so it cannot start a query.
  vopa::cgi_make_path_param(&out, "/a?b#c", "", "", true, vopa::urlencode_unreserved);
  EXPECT_EQ(out, "/a%3fb%23c");
}

}  // namespace
