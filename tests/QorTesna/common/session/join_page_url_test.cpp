/*
 * Checks how a download link and a host name are turned into the address of a join page. Each row
 * of the table holds both inputs and the expected page, and one parameterized test compares them.
 * An empty page is the expected answer wherever the link yields no acceptable code or the host is
 * missing.
 */
#include "session/join_page_url.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Cases print as their names.
template <class Case>
auto operator<<(std::ostream& out, const Case& c) -> decltype(c.name, out) {
  // The trailing return type removes this template for types without a printable name member, so
  // their own printing stays in use.
  return out << c.name;
}

struct join_case {
  const char* name;
  const char* link;
  const char* host;
  const char* page;
};

class join_page_url : public testing::TestWithParam<join_case> {};

TEST_P(join_page_url, is_built_from_the_code_of_the_link) {
  EXPECT_EQ(qor_tesna::get_join_page_url(GetParam().link, GetParam().host), GetParam().page);
}

// The scheme and any explicit port come from the link, the host from the second field with its
// "-*" taken out. A port is kept even when it is the usual one of the other scheme, as 80 under
// https. The command line is decoded and split into arguments before the code is looked up:
// %22123%20456%22 becomes the single argument 123 456, which is written back as 123%20456. The
// option must match as a whole, so --connect-uid gives nothing. The lambda turns the row's name
// into the test's name, which must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, join_page_url,
    testing::Values(
        join_case{"https_default_port", "https://dl.example.com/get?cmdline=--connect%20123456789",
                  "www-*.example.com", "https://www.example.com/join/123456789"},
        join_case{"explicit_port", "https://dl.example.com:8080/get?cmdline=--connect%20123456789",
                  "www-*.example.com", "https://www.example.com:8080/join/123456789"},
        join_case{"http_default_port", "http://dl.example.com/get?cmdline=--connect+42", "example.com",
                  "http://example.com/join/42"},
        join_case{"https_on_port_80", "https://dl.example.com:80/get?cmdline=--connect+42", "example.com",
                  "https://example.com:80/join/42"},
        join_case{"code_after_other_arguments",
                  "https://dl/get?cmdline=--wait-for-console%20--connect%20%22123%20456%22%20--x", "h",
                  "https://h/join/123%20456"},
        join_case{"first_connect_counts", "https://dl/get?cmdline=--connect+1+--connect+2", "h",
                  "https://h/join/1"},
        join_case{"connect_uid_is_no_code", "https://dl/get?cmdline=--connect-uid+77", "h", ""},
        join_case{"no_connect", "https://dl/get?cmdline=--username+x", "h", ""},
        join_case{"connect_last", "https://dl/get?cmdline=--connect", "h", ""},
        join_case{"empty_cmdline", "https://dl/get?cmdline=", "h", ""},
        join_case{"no_cmdline", "https://dl/get?code=123", "h", ""},
        join_case{"empty_link", "", "h", ""},
        join_case{"empty_host", "https://dl/get?cmdline=--connect+1", "", ""},
        // The code lands in the page's path: only digits and blanks.
        join_case{"code_with_path", "https://dl/get?cmdline=--connect+..%2F..%2Fadmin", "h", ""},
        join_case{"code_with_query", "https://dl/get?cmdline=--connect+1%3Fx%3D2", "h", ""},
        join_case{"code_of_blanks", "https://dl/get?cmdline=--connect+%22+%22", "h", ""}),
    [](const testing::TestParamInfo<join_case>& info) { return info.param.name; });

}  // namespace
