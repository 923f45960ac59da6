#include "http/http_log_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string logged(const std::string& bytes) { return vopa::http_log_text(vopa::netbuf::from_string(bytes)); }

TEST(http_log_text, shows_the_head_without_credentials_or_what_follows) {
  struct text_case {
    std::string bytes, shown;
  };
  const std::vector<text_case> cases = {
      {"CONNECT a:443 HTTP/1.1\r\nProxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\nHost: a:443\r\n\r\n",
       "CONNECT a:443 HTTP/1.1\r\nProxy-Authorization: <redacted>\r\nHost: a:443\r\n\r\n"},
      {"GET / HTTP/1.1\r\nproxy-authorization:NTLM abc\r\n\r\n",
       "GET / HTTP/1.1\r\nproxy-authorization: <redacted>\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\n\r\n\x16\x03\x01 tls bytes", "HTTP/1.1 200 OK\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nServer: x\r\n", "HTTP/1.1 200 OK\r\nServer: x\r\n"},
      {"Proxy-Authorization: Basic cut-before-the-line-end", "Proxy-Authorization: <redacted>"},
  };
  for (const text_case& c : cases) EXPECT_EQ(logged(c.bytes), c.shown);
}

TEST(http_log_text, a_long_head_is_capped) {
  std::string head = "GET / HTTP/1.1\r\nX: " + std::string(10000, 'a') + "\r\n\r\n";
  std::string shown = logged(head);
  EXPECT_LT(shown.size(), static_cast<std::size_t>(vopa::max_http_log_bytes + 40));
  EXPECT_NE(shown.find("(10023 bytes)"), std::string::npos) << shown.substr(shown.size() - 40);
}

}  // namespace
