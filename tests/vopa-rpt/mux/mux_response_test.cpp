/*
 * Feeds complete response heads through the HTTP parser and checks what mux_response reads from
 * them. Three outcomes are kept apart: an accepted answer with its fields, a refused answer that
 * is returned without reading further, and an answer that looks accepted but has a field that
 * cannot be read, which throws.
 */
#include "mux/mux_response.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "http/http_header.h"
#include "mux/scripted_relay.h"
#include "netbuf/netbuf.h"

namespace {

riro::http head(const std::string& text) {
  riro::http h;
  // The parser has to be told to expect a status line before the first push, since the text is a
  // response and not a request.
  h.is_request = false;
  vopa::netbuf rest;
  EXPECT_TRUE(h.push(vopa::netbuf::from_string(text), rest));
  return h;
}

const mux_test::string_map data{
    {"grid_id", "7"}, {"grid_name", "g"}, {"tv_protocol", "1"}, {"key_cs", "CERT"}};

TEST(MuxResponse, ReadsTheFieldsOfAnAcceptedAnswer) {
  const vopa::mux_response r = vopa::mux_response::read(head(mux_test::accepted_response(
      data,
      "Public-Ip: 192.0.2.7\r\nService-Address: s.relay.test\r\nService-Ports: 443\r\n"
      "Service-Here: 0\r\nUdp-Service-Address: 2001:db8::1\r\nUdp-Service-Ports: 7,8\r\n")));
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(r.grid_name, "g");
  EXPECT_EQ(r.key_cs, "CERT");
  EXPECT_EQ(r.server, "server7.relay.test");
  EXPECT_EQ(r.public_ip, "192.0.2.7");
  EXPECT_EQ(r.service_here, 0);
  // The IPv6 address gets brackets so that its colons stay apart from the port, and the first port
  // of the list is taken.
  EXPECT_EQ(r.udp_destination, "[2001:db8::1]:7");
}

TEST(MuxResponse, ServiceHereIsZeroOneOrUnknown) {
  // Only 0 and 1 are meaningful. A missing field, another number or text all give -1, and none of
  // them makes the answer unreadable.
  const struct {
    const char* field;
    int here;
  } cases[] = {{"", -1},
               {"Service-Here: 1\r\n", 1},
               {"Service-Here: 2\r\n", -1},
               {"Service-Here: -1\r\n", -1},
               {"Service-Here: x\r\n", -1},
               {"Service-Here: 0\r\n", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(
        vopa::mux_response::read(head(mux_test::accepted_response(data, c.field))).service_here,
        c.here)
        << c.field;
  }
}

TEST(MuxResponse, RefusedAnswersReadNothingElse) {
  // The first text has the right protocol but the wrong status, the second the reverse, so both
  // are needed for acceptance. Neither throws.
  for (const char* text : {"HTTP/1.0 302 Found\r\nProtocol: MUXV2\r\n\r\n",
                           "HTTP/1.0 200 OK\r\nProtocol: MUXV1\r\nConnection-Data: ***\r\n\r\n"}) {
    const vopa::mux_response r = vopa::mux_response::read(head(text));
    EXPECT_FALSE(r.accepted) << text;
    EXPECT_TRUE(r.connection_data.empty()) << text;
  }
}

TEST(MuxResponse, UnreadableFieldsThrow) {
  // The last text fails on its port alone: 70000 is above 65535, the largest UDP port.
  for (const std::string& text :
       {std::string("HTTP/1.0 200 OK\r\nProtocol: MUXV2\r\n\r\n"),
        std::string("HTTP/1.0 200 OK\r\nProtocol: MUXV2\r\nConnection-Data: QUJD\r\n\r\n"),
        mux_test::accepted_response(data,
                                    "Udp-Service-Address: u\r\nUdp-Service-Ports: 70000\r\n")}) {
    EXPECT_THROW(vopa::mux_response::read(head(text)), vopa::exception) << text;
  }
}

}  // namespace
