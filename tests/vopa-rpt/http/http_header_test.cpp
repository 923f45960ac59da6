#include "http/http_header.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "http/url.h"
#include "http/http_status_text.h"

namespace {

using riro::http;
using vopa::netbuf;

const char kParseError[] = "/riro/http/parse:HTTP header parse error";

http response_head() {
  http h;
  h.is_request = false;
  return h;
}

// Pushes text in one piece; returns whether the head completed.
bool push_text(http& h, const std::string& text, std::string* rest = nullptr) {
  netbuf out;
  const bool done = h.push(netbuf::from_string(text), out);
  if (rest) *rest = out.to_string();
  return done;
}

std::string write(const http& h) {
  netbuf out;
  h.pop(out);
  return out.to_string();
}

void expect_parse_error(http& h, const std::string& text) {
  try {
    push_text(h, text);
    FAIL() << "no parse error for: " << text;
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), kParseError);
  }
  EXPECT_EQ(h.state, http::state_failed);
}

class HttpHeader : public ::testing::Test {
 protected:
  void SetUp() override { riro::http_init_error_codes(); }
};

TEST_F(HttpHeader, EverySplitGivesSameHeadAndRest) {
  const std::string head =
      "HTTP/1.1 407 Proxy  Auth\r\n"
      "proxy-authenticate: NTLM\r\n"
      "Proxy-Authenticate:   Basic realm=\"x\"  \n"
      "content-length: 5\r\n"
      "\r\n";
  const std::string body = "hello\r\n\r\nGET";
  const std::string wire = head + body;
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    http h = response_head();
    std::string rest;
    const bool first = push_text(h, wire.substr(0, cut), &rest);
    EXPECT_EQ(first, cut >= head.size()) << cut;
    if (!first) {
      EXPECT_TRUE(rest.empty());
      ASSERT_TRUE(push_text(h, wire.substr(cut), &rest)) << cut;
      EXPECT_EQ(rest, wire.substr(std::max(cut, head.size()))) << cut;
    } else {
      EXPECT_EQ(rest, wire.substr(head.size(), cut - head.size())) << cut;
    }
    EXPECT_EQ(h.state, http::state_complete);
    EXPECT_EQ(h.version, "HTTP/1.1");
    EXPECT_EQ(h.status, 407);
    EXPECT_EQ(h.reason, "Proxy Auth");
    EXPECT_EQ(h.fields.size(), 2u);
    EXPECT_EQ(h.fields["Proxy-Authenticate"],
              (std::vector<std::string>{"NTLM", "Basic realm=\"x\""}));
    EXPECT_EQ(h.content_length(), 5);
  }
}

TEST_F(HttpHeader, PushAfterCompletionPassesBytesThrough) {
  http h = response_head();
  std::string rest;
  ASSERT_TRUE(push_text(h, "HTTP/1.1 200 Connection established\r\n\r\n", &rest));
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.reason, "Connection established");
  EXPECT_TRUE(h.fields.empty());
  EXPECT_TRUE(rest.empty());
  ASSERT_TRUE(push_text(h, "more\r\n\r\nbytes", &rest));
  EXPECT_EQ(rest, "more\r\n\r\nbytes");
}

TEST_F(HttpHeader, ParseExamples) {
  struct Case {
    bool request;
    const char* wire;
    const char* method_or_version;
    const char* target_or_reason;
    int status;
    const char* field;  // name to look up, any case
    const char* value;
  } cases[] = {
      {false, "HTTP/1.0 407\r\n\r\n", "HTTP/1.0", "", 407, "x", ""},
      {false, "HTTP/1.1 abc Odd\r\n\r\n", "HTTP/1.1", "Odd", 0, "x", ""},
      {true, "GET  /x  HTTP/1.1\r\n\r\n", "GET", "/x", 0, "x", ""},
      {true, "CONNECT relay:443 HTTP/1.1\r\nHost: relay:443\r\n\r\n", "CONNECT", "relay:443", 0,
       "HOST", "relay:443"},
      {true, "GET / HTTP/1.1\ncontent-length:   12  \n\n", "GET", "/", 0, "CONTENT-LENGTH", "12"},
      {true, "GET / HTTP/1.1\r\n: x\r\n\r\n", "GET", "/", 0, "", "x"},
      {true, "GET / HTTP/1.1\r\nName : x\r\n\r\n", "GET", "/", 0, "name ", "x"},
      {true, "GET / HTTP/1.1\r\nX-Odd: a:b\t\r\n\r\n", "GET", "/", 0, "x-odd", "a:b\t"},
  };
  for (const Case& c : cases) {
    http h;
    h.is_request = c.request;
    ASSERT_TRUE(push_text(h, c.wire)) << c.wire;
    if (c.request) {
      EXPECT_EQ(h.method, c.method_or_version) << c.wire;
      EXPECT_EQ(h.target, c.target_or_reason) << c.wire;
    } else {
      EXPECT_EQ(h.version, c.method_or_version) << c.wire;
      EXPECT_EQ(h.reason, c.target_or_reason) << c.wire;
      EXPECT_EQ(h.status, c.status) << c.wire;
    }
    EXPECT_EQ(h.get_field(c.field), c.value) << c.wire;
  }
}

TEST_F(HttpHeader, StoredNamesAreCanonical) {
  http h;
  ASSERT_TRUE(push_text(h, "GET / HTTP/1.1\r\ncontent-length: 12\r\nCONTENT-length: 3\r\n\r\n"));
  ASSERT_EQ(h.fields.count("Content-Length"), 1u);
  ASSERT_EQ(h.fields.count("CONTENT-Length"), 1u);
  // Map order puts "CONTENT-Length" first, so its value wins the lookup.
  EXPECT_EQ(h.get_field("content-length"), "3");
}

TEST_F(HttpHeader, MalformedHeadsFailForGood) {
  const struct {
    bool request;
    const char* wire;
  } cases[] = {
      {true, "GET /x\r\n"}, {true, "GET /x HTTP/1.1 extra\r\n"},
      {true, "\r\n"},       {false, "HTTP/1.1\r\n"},
      {false, "\r\n"},      {true, "GET / HTTP/1.1\r\nno colon here\r\n"},
  };
  for (const auto& c : cases) {
    http h;
    h.is_request = c.request;
    expect_parse_error(h, c.wire);
    // A failed block fails again, whatever comes next.
    expect_parse_error(h, "\r\n");
  }
}

TEST_F(HttpHeader, PeerCannotMakeUsHoldMoreThanTheLimits) {
  const std::string first = "GET / HTTP/1.1\r\n";
  {
    // A line of exactly the limit passes; one byte more fails even before
    // its line feed arrives.
    http h;
    std::string line = "X: " + std::string(http::max_line_bytes - 3, 'a');
    EXPECT_TRUE(push_text(h, first + line + "\r\n\r\n"));
    http g;
    EXPECT_FALSE(push_text(g, first + line + "\r"));
    expect_parse_error(g, "a");
    http f;
    expect_parse_error(f, first + line + "a\r\n\r\n");
  }
  {
    http h;
    std::string lines = first;
    for (int i = 0; i < http::max_fields; ++i) lines += "X-" + std::to_string(i) + ": v\r\n";
    EXPECT_TRUE(push_text(h, lines + "\r\n"));
    http g;
    expect_parse_error(g, lines + "X-last: v\r\n");
  }
  {
    // Fewer than max_fields lines, each below the line limit, but too many
    // bytes together; fed in small pieces as a slow peer would.
    http h;
    const std::string line = "X: " + std::string(http::max_line_bytes - 3, 'b') + "\r\n";
    EXPECT_FALSE(push_text(h, first));
    bool failed = false;
    for (int i = 0; i < 9 && !failed; ++i) {
      try {
        EXPECT_FALSE(push_text(h, line));
      } catch (const vopa::exception& e) {
        EXPECT_STREQ(e.what(), kParseError);
        failed = true;
      }
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(h.state, http::state_failed);
  }
}

TEST_F(HttpHeader, WriteExamples) {
  http response = response_head();
  response.version = "HTTP/1.0";
  response.status = 407;
  EXPECT_EQ(write(response), "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n");
  response.status = 299;
  EXPECT_EQ(write(response), "HTTP/1.0 299 OK\r\n\r\n");
  response.status = 600;
  EXPECT_EQ(write(response), "HTTP/1.0 600 \r\n\r\n");
  response.reason = "Fine";
  EXPECT_EQ(write(response), "HTTP/1.0 600 Fine\r\n\r\n");

  http request = riro::get_http_request("CONNECT", "relay:443", 1, 1);
  EXPECT_TRUE(request.is_request);
  request.set_field("Host", "b");
  request.set_field("host", "a");
  request.set_field("user-agent", "u");
  request.set_field("Proxy-Connection", "keep-alive");
  request.fields["Empty"];  // a name without values writes nothing
  EXPECT_EQ(request.fields.count("Host"), 0u);
  EXPECT_EQ(write(request),
            "CONNECT relay:443 HTTP/1.1\r\n"
            "Proxy-Connection: keep-alive\r\n"
            "Host: a\r\n"
            "User-Agent: u\r\n"
            "\r\n");
}

TEST_F(HttpHeader, WrittenHeadParsesBack) {
  http h = response_head();
  ASSERT_TRUE(push_text(h,
                        "HTTP/1.1 407 Proxy Authentication Required\r\n"
                        "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic\r\n\r\n"));
  const std::string wire = write(h);
  EXPECT_EQ(wire,
            "HTTP/1.1 407 Proxy Authentication Required\r\n"
            "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic\r\n\r\n");
  http again = response_head();
  ASSERT_TRUE(push_text(again, wire));
  EXPECT_EQ(again.fields, h.fields);
  EXPECT_EQ(again.get_field("proxy-authenticate"), "NTLM");
}

TEST_F(HttpHeader, WriterRefusesLineBreaksFromOutside) {
  const std::string bad[] = {"a\r\nX-Injected: 1", "a\nb", "a\rb", std::string("a\0b", 3)};
  for (const std::string& text : bad) {
    http base = riro::get_http_request("GET", "/", 1, 1);
    http with_method = base, with_target = base, with_name = base, with_value = base;
    with_method.method = text;
    with_target.target = text;
    with_name.set_field(text, "v");
    with_value.set_field("Host", text);
    http with_reason = response_head();
    with_reason.version = "HTTP/1.1";
    with_reason.reason = text;
    for (const http* h : {&with_method, &with_target, &with_name, &with_value, &with_reason}) {
      netbuf out = netbuf::from_string("kept");
      EXPECT_THROW(h->pop(out), vopa::exception);
      EXPECT_EQ(out.to_string(), "kept");  // nothing half-written
    }
  }
}

TEST_F(HttpHeader, HostFromUrlCannotAddLines) {
  // Percent-escapes in a URL's authority decode to raw CR LF in its host.
  const vopa::url link("http://relay%0d%0aX-Injected:%201/join");
  ASSERT_NE(link.get_http_host().find("\r\n"), std::string::npos);
  http h = riro::get_http_request("GET", link.get_http_path(vopa::urlencode_unreserved), 1, 1);
  h.set_field("Host", link.get_http_host());
  netbuf out;
  EXPECT_THROW(h.pop(out), vopa::exception);
  EXPECT_TRUE(out.empty());
}

TEST_F(HttpHeader, FieldEditing) {
  http h;
  h.fields["Host"] = {};
  h.fields["host"] = {"a"};
  EXPECT_EQ(h.get_field("HOST"), "a");  // the empty "Host" is skipped
  h.set_field("Accept", "x");
  h.erase_field("HOST");
  EXPECT_EQ(h.fields.size(), 1u);
  h.fields["Empty"] = {};
  h.erase_field("nothing");
  EXPECT_EQ(h.fields.count("Empty"), 0u);  // erasing drops empty fields too
  EXPECT_EQ(h.get_field("missing"), "");
}

TEST_F(HttpHeader, ContentLength) {
  const struct {
    const char* value;
    long long length;
  } cases[] = {{"12", 12}, {"12abc", 12}, {"  7", 7},
               {"abc", 0}, {"", 0},       {"9000000000", 9000000000LL}};
  for (const auto& c : cases) {
    http h;
    h.set_field("content-length", c.value);
    EXPECT_EQ(h.content_length(), c.length) << c.value;
  }
  http missing;
  EXPECT_EQ(missing.content_length(), 0);
  http negative;
  negative.set_field("Content-Length", "-1");
  EXPECT_THROW(negative.content_length(), vopa::exception);
  EXPECT_EQ(negative.get_field("Content-Length"), "-1");
}

TEST(HttpFieldCanon, UpperCasesWordStarts) {
  EXPECT_EQ(riro::get_http_field_canon("content-length"), "Content-Length");
  EXPECT_EQ(riro::get_http_field_canon("CONTENT-length"), "CONTENT-Length");
  EXPECT_EQ(riro::get_http_field_canon("x--y"), "X--Y");
  EXPECT_EQ(riro::get_http_field_canon(""), "");
}

}  // namespace
