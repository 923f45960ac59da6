#include "http/url.h"

#include <gtest/gtest.h>

namespace {

using vopa::url;

TEST(Url, ParseTable) {
  const struct Case {
    const char* text;
    const char* protocol;
    const char* host;
    unsigned int port;
    const char* path;
    vopa::cgi_param_map params;
    const char* fragment;
  } cases[] = {
      {"HTTPS://Relay-A:8443/a%20b//c?x=1&y=a+b#f%21",
       "https",
       "Relay-A",
       8443,
       "/a b/c",
       {{"x", "1"}, {"y", "a b"}},
       "f!"},
      {"http://[::1]:5000/x", "http", "::1", 5000, "/x", {}, ""},
      {"http://[fe80::1]/", "http", "fe80::1", 0, "/", {}, ""},
      {"http://[::1]:/", "http", "::1", 0, "/", {}, ""},
      {"http://[::1", "http", "[", 0, "", {}, ""},  // no ']': the first ':' cuts
      {"relay-a:80/x", "", "", 0, "relay-a:80/x", {}, ""},
      {"file:///tmp//a", "file", "", 0, "/tmp//a", {}, ""},
      {"://h/p", "", "", 0, "h/p", {}, ""},
      {"a b://h/p", "", "", 0, "a b:/h/p", {}, ""},  // no scheme, slashes collapse
      // No user information: '@' belongs to the host.
      {"http://user@relay:81/", "http", "user@relay", 81, "/", {}, ""},
      {"http://user:pw@relay/", "http", "user", 0, "/", {}, ""},
      // Ports outside 1..65535 are none.
      {"http://h:65535", "http", "h", 65535, "", {}, ""},
      {"http://h:65536", "http", "h", 0, "", {}, ""},
      {"http://h:0", "http", "h", 0, "", {}, ""},
      {"http://h:-1", "http", "h", 0, "", {}, ""},
      {"http://h:99999999999999999999", "http", "h", 0, "", {}, ""},
      {"http://h:80x", "http", "h", 80, "", {}, ""},
      {"http://h?q=1#", "http", "h", 0, "", {{"q", "1"}}, ""},
      {"http://h%41", "http", "hA", 0, "", {}, ""},
  };
  for (const Case& c : cases) {
    const url u(c.text);
    EXPECT_EQ(u.protocol, c.protocol) << c.text;
    EXPECT_EQ(u.host, c.host) << c.text;
    EXPECT_EQ(u.port, c.port) << c.text;
    EXPECT_EQ(u.path, c.path) << c.text;
    EXPECT_EQ(u.params, c.params) << c.text;
    EXPECT_EQ(u.fragment, c.fragment) << c.text;
  }
}

TEST(Url, PortsAndHttpParts) {
  url u("HTTPS://Relay-A:8443/a%20b//c?x=1&y=a+b#f%21");
  EXPECT_EQ(u.resolve_port(), 8443u);
  EXPECT_EQ(u.get_http_host(), "Relay-A:8443");
  EXPECT_EQ(u.get_http_path(vopa::urlencode_unreserved), "/a%20b/c?x=1&y=a+b#f%21");
  u.port = 0;
  EXPECT_EQ(u.resolve_port(), 443u);
  EXPECT_EQ(url("Http://h").resolve_port(), 80u);
  EXPECT_EQ(url("ftp://h").resolve_port(), 21u);
  EXPECT_EQ(url("relay://h").resolve_port(), 0u);

  const url v6("http://[::1]:5000/x");
  EXPECT_EQ(v6.get_http_host(), "[::1]:5000");
  EXPECT_EQ(url("http://[::1]/").get_http_host(), "[::1]");
  EXPECT_EQ(url("http://[relay:a]:81/").get_http_host(), "[relay:a]:81");
  EXPECT_EQ(url("http://h").get_http_path(vopa::urlencode_strict), "/");
}

TEST(Url, PrintTable) {
  const struct Case {
    url value;
    vopa::urlencode_mode mode;
    const char* text;
  } cases[] = {
      {url("http://h"), vopa::urlencode_strict, "http://h"},
      {url("http://h/p"), vopa::urlencode_strict, "http://h/p"},
      {url("p"), vopa::urlencode_strict, "p"},
      {url("HTTPS://Relay-A:8443/a%20b//c?x=1&y=a+b#f%21"), vopa::urlencode_unreserved,
       "https://Relay-A:8443/a%20b/c?x=1&y=a+b#f%21"},
      {url("http://[::1]:5000/x"), vopa::urlencode_strict, "http://[::1]:5000/x"},
      {url("http://user@relay:81/"), vopa::urlencode_strict, "http://user%40relay:81/"},
      {url("file:///tmp//a-b.c"), vopa::urlencode_strict, "file:///tmp//a-b.c"},
      {url("http://h/a-b.c_d~e"), vopa::urlencode_strict, "http://h/a-b.c_d%7ee"},
      {url("http://h?q=a b"), vopa::urlencode_strict, "http://h/?q=a+b"},
      {url("http://h#top"), vopa::urlencode_strict, "http://h/#top"},
      {url("http://:81/x"), vopa::urlencode_strict, "http://:81/x"},  // the port without a host
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.as_string(c.mode), c.text) << c.text;

  url built;
  built.protocol = "HTTP";
  built.host = "relay";
  built.path = "join";
  EXPECT_EQ(built.as_string(vopa::urlencode_strict), "http://relay/join");
  EXPECT_FALSE(built.relative());
  EXPECT_TRUE(url().relative());
  EXPECT_EQ(url().as_string(vopa::urlencode_strict), "");
}

TEST(Url, PrintedUrlParsesBack) {
  // A bracketed host keeps its brackets even when it is no IPv6 address,
  // and its bytes stay escaped inside them.
  const char* texts[] = {"https://relay:8443/a%20b/c%3fd?k=v%26w&n=1#frag%20x",
                         "http://[2001:db8::5]:80/p?x=%00", "ftp://h/%ff",
                         "http://[\xff\xff" "2001:db8::5]:80/p", "http://[a%2fb:c%3fd]:81/e",
                         "http://[fe80::1%25eth0]/"};
  for (const char* text : texts) {
    const url first(text);
    const url again(first.as_string(vopa::urlencode_strict));
    EXPECT_EQ(again.protocol, first.protocol) << text;
    EXPECT_EQ(again.host, first.host) << text;
    EXPECT_EQ(again.port, first.port) << text;
    EXPECT_EQ(again.path, first.path) << text;
    EXPECT_EQ(again.params, first.params) << text;
    EXPECT_EQ(again.fragment, first.fragment) << text;
  }
}

TEST(Url, SanitizeAndEscape) {
  EXPECT_EQ(url::sanitize_protocol("HTTPS"), "https");
  EXPECT_EQ(url::sanitize_protocol("svn+SSH"), "svn+ssh");
  EXPECT_EQ(url::sanitize_protocol("1a.b"), "-a.b");
  EXPECT_EQ(url::sanitize_protocol("a b/"), "a-b-");
  EXPECT_EQ(url::escape_host("a-b.c:[d]_~"), "a-b.c:[d]_~");
  EXPECT_EQ(url::escape_host("a b\r\n/@"), "a%20b%0d%0a%2f%40");
}

}  // namespace
