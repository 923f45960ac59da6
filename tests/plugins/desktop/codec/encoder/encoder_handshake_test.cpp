// The server half of the handshake: version, security, ServerInit, and the
// failures that end the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "encoder_fixture.h"
#include "os/host_name.h"
#include "plugins/desktop/codec/core/test_log_lines.h"
#include "support/case_names.h"
#include "support/hex_text.h"

namespace {

using jorm_test::encoder_fixture;
using qor_test::operator<<;

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct handshake_case {
  const char* name;
  std::string version;  // the client's 12 bytes
  std::string choice;   // the security type the client picks
  std::string log;      // a line the encoder writes
  bool accepted;        // the handshake reaches ServerInit
  bool compact;
  std::string answer;  // server bytes after the security list
};

class encoder_handshake : public encoder_fixture,
                          public ::testing::WithParamInterface<handshake_case> {};

TEST_P(encoder_handshake, answers_the_client) {
  const handshake_case& c = GetParam();
  jorm_test::log_lines lines;
  enc->start();
  run();
  EXPECT_EQ(transport->take(), "RFB 003.009\n");

  feed(c.version);
  if (transport->closes() == 0) {
    EXPECT_EQ(transport->take(), qor_test::bytes("01 01"));  // one type: none
    feed(c.choice);
  }
  const std::string answer = transport->take();
  EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer);
  EXPECT_TRUE(has_line(lines.written(), c.log)) << c.log;

  if (c.accepted) {
    EXPECT_EQ(transport->closes(), 0);
    EXPECT_EQ(probe().proto_state(), jorm::encoder::proto_client_init);
    EXPECT_EQ(probe().compact(), c.compact);
  } else {
    EXPECT_EQ(transport->closes(), 1);
    EXPECT_EQ(driver->stops(), 1);
    // After the error nothing more is read.
    feed(std::string(1, '\x01'));
    EXPECT_EQ(transport->take(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    table, encoder_handshake,
    ::testing::Values(
        handshake_case{"plain_3_8", "RFB 003.008\n", "\x01", "jorm_encoder: client wants 3,8",
                       true, false, qor_test::bytes("00 00 00 00")},
        handshake_case{"compact_3_9", "RFB 003.009\n", "\x01", "jorm_encoder: client wants 3,9",
                       true, true, qor_test::bytes("00 00 00 00")},
        handshake_case{"plain_3_7", "RFB 003.007\n", "\x01", "jorm_encoder: client wants 3,7",
                       true, false, qor_test::bytes("00 00 00 00")},
        handshake_case{"future_4_1_plain", "RFB 004.001\n", "\x01",
                       "jorm_encoder: client wants 4,1", true, false,
                       qor_test::bytes("00 00 00 00")},
        handshake_case{"garbage_version", "RFB xyz.abc\n", "",
                       "jorm_encoder: exception; proto_state:1; error:invalid protocol string",
                       false, false, ""},
        handshake_case{"type_2_refused", "RFB 003.008\n", "\x02",
                       "jorm_encoder: exception; proto_state:2; error:invalid authentication "
                       "string",
                       false, false,
                       qor_test::bytes("00 00 00 01 00 00 00 1c") +
                           "invalid authentication type!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(encoder_fixture, server_init_carries_the_driver_area_format_and_host) {
  driver->set_area(vopa_abi::Rect{100, 50, 800, 600});
  jorm::encoder_settings s;
  s.whiteboard_file = "stamp.png";
  s.whiteboard_timeout = 0;
  enc->set_settings(s);
  enc->start();
  run();
  feed("RFB 003.008\n");
  feed("\x01");
  transport->take();
  feed("\x01");  // shared

  const std::string init = transport->take();
  jorm::stream_in_mem in(init.data(), init.size());
  jorm::server_init got;
  jorm::read_server_init(in, got);
  EXPECT_EQ(got.width, 800u);
  EXPECT_EQ(got.height, 600u);
  EXPECT_TRUE(jorm::pixel_format_equal(got.format, jorm::default_pixel_format()));
  std::string host, domain;
  riro::get_hostname(host, domain);
  EXPECT_EQ(got.name, domain + "\\" + host);
  EXPECT_EQ(in.require(0), 0u);  // nothing after ServerInit
  EXPECT_EQ(probe().proto_state(), jorm::encoder::proto_client_messages);

  // restart before the frame information goes into ServerInit.
  const std::vector<std::string> calls = driver->calls();
  const auto restart = std::find(calls.begin(), calls.end(), "restart");
  ASSERT_NE(restart, calls.end());
  EXPECT_NE(std::find(restart, calls.end(), "get_frame_info"), calls.end());
  EXPECT_EQ(driver->monitor_calls().back(), "");

  // Both whiteboards learn the area and the stamp; the remote one a
  // time-out of at least one second.
  for (auto* board : {remote.get(), local.get()}) {
    const auto c = board->calls();
    EXPECT_TRUE(has_line(c, "area 100,50 800x600"));
    EXPECT_TRUE(has_line(c, "image stamp.png"));
  }
  EXPECT_TRUE(has_line(remote->calls(), "timeout 1"));
}

TEST_F(encoder_fixture, a_driver_without_frame_announces_an_empty_screen) {
  driver->set_has_frame(false);
  enc->start();
  run();
  feed("RFB 003.008\n");
  feed("\x01");
  transport->take();
  feed("\x01");
  const std::string init = transport->take();
  jorm::stream_in_mem in(init.data(), init.size());
  jorm::server_init got;
  jorm::read_server_init(in, got);
  EXPECT_EQ(got.width, 0u);
  EXPECT_EQ(got.height, 0u);
}

TEST_F(encoder_fixture, handshake_split_at_every_byte_is_the_same) {
  enc->start();
  run();
  const std::string client = std::string("RFB 003.009\n") + "\x01" + "\x01";
  std::string whole_answer;
  for (char c : client) feed(std::string(1, c));
  EXPECT_EQ(probe().proto_state(), jorm::encoder::proto_client_messages);
  EXPECT_TRUE(probe().compact());
  const std::string answer = transport->take();
  EXPECT_EQ(answer.substr(0, 12 + 2 + 4), "RFB 003.009\n" + qor_test::bytes("01 01 00 00 00 00"));
}

TEST_F(encoder_fixture, start_without_a_driver_logs_and_closes) {
  jorm::set_desktop_driver_factory({});
  jorm_test::log_lines lines;
  enc->start();
  run();
  EXPECT_TRUE(has_line(lines.written(),
                       "jorm_encoder: cannot create desktop driver: no desktop driver"));
  EXPECT_EQ(transport->take(), "");  // no version
  EXPECT_EQ(transport->closes(), 1);
}

TEST_F(encoder_fixture, start_with_a_failing_factory_logs_its_text) {
  jorm::set_desktop_driver_factory(
      [](const vopa::executor&) -> vopa::refc_obj<jorm::desktop_driver> {
        throw vopa::exception("no screen");
      });
  jorm_test::log_lines lines;
  enc->start();
  run();
  EXPECT_TRUE(has_line(lines.written(), "jorm_encoder: cannot create desktop driver: no screen"));
  EXPECT_EQ(transport->closes(), 1);
}

TEST_F(encoder_fixture, bytes_before_the_start_are_dropped_unparsed) {
  jorm_test::log_lines lines;
  feed("RFB 003.008\n");
  EXPECT_TRUE(has_line(lines.written(), "jorm_encoder: invalid init state."));
  EXPECT_EQ(probe().input_size(), 0u);
  enc->start();
  run();
  EXPECT_EQ(transport->take(), "RFB 003.009\n");
  feed("RFB 003.008\n");
  EXPECT_EQ(transport->take(), qor_test::bytes("01 01"));
}

}  // namespace
