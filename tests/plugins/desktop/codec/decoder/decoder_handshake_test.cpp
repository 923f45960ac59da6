// The viewer's side of the handshake against the versions and security
// lists a server may send.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/test_log_lines.h"
#include "decoder/decoder_harness.h"

namespace jorm_test {
namespace {

using jorm::decoder;

// Feeds scripted server bytes to a decoder through the harness and checks what it answers, which
// protocol state it reaches and how often it closes the transport. A table of streams drives one
// parameterised test, which gives each stream to one decoder whole and to another a byte at a
// time. The tests after it cover the order of states, the reports made at construction, the first
// frame, and the two ways to end: stop and destruction. The harness runs queued tasks inside each
// feed, so results can be checked right after it.
struct handshake_case {
  const char* name;
  std::string server;          // bytes from the server
  std::string answer;          // bytes the client sends
  std::int32_t state;          // where the decoder ends up
  const char* error;           // the logged failure, or null
};

// The list form keeps zero bytes, where a plain string literal would end at the first one. be32(0)
// is four zero bytes, and be32(6) gives 00 00 00 06, the length put before "denied".
std::string be32(std::uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

const std::string v38 = "RFB 003.008\n";
const std::string v39 = "RFB 003.009\n";
const std::string none = std::string("\x01", 1);
const std::string init = std::string("\x01", 1);

// In these streams a 3.7 server sends no result word after the type, while the 3.8 and 3.9 ones
// do. Where the answer lacks the last byte, the decoder has not got as far as ClientInit:
// types_2_1_take_1 offers two types and stops short of a result. The no_types literal needs its
// explicit length, or its zero count byte would be lost.
std::vector<handshake_case> handshake_cases() {
  return {
      {"plain_3_8", v38 + "\x01\x01" + be32(0), v38 + none + init, decoder::state_server_init, nullptr},
      {"plain_3_7_without_result", "RFB 003.007\n\x01\x01", "RFB 003.007\n" + none + init,
       decoder::state_server_init, nullptr},
      {"compact_3_9", v39 + "\x01\x01" + be32(0), v39 + none + init, decoder::state_server_init, nullptr},
      {"version_4_1_is_3_9", "RFB 004.001\n", v39, decoder::state_security, nullptr},
      {"version_3_10_is_3_9", "RFB 003.010\n", v39, decoder::state_security, nullptr},
      {"version_3_6_unsupported", "RFB 003.006\n", "", decoder::state_stopped, "exc:unsupported protocol"},
      {"version_3_3_unsupported", "RFB 003.003\n", "", decoder::state_stopped, "exc:unsupported protocol"},
      {"garbage", "HELLO VIEWER", "", decoder::state_stopped, "exc:invalid init string"},
      {"minor_garbage", "RFB 003.x08\n", "", decoder::state_stopped, "exc:invalid init string"},
      {"types_2_1_take_1", v38 + std::string("\x02\x02\x01", 3), v38 + none, decoder::state_security_result,
       nullptr},
      {"type_2_alone_refused", v38 + std::string("\x01\x02", 2), v38, decoder::state_stopped,
       "exc:unsupported auth scheme"},
      {"no_types", v38 + std::string("\x00", 1), v38, decoder::state_stopped, "exc:no auth scheme"},
      {"result_failed", v38 + "\x01\x01" + be32(1) + be32(6) + "denied", v38 + none, decoder::state_stopped,
       "exc:invalid authResult"},
  };
}

class handshake : public ::testing::TestWithParam<handshake_case> {};

// Fed bytewise, a failing stream has already sent the answers to its earlier bytes. For no_types
// that is the 12-byte version line, sent before the zero count arrives.
TEST_P(handshake, answers_and_state) {
  const handshake_case& c = GetParam();
  for (bool bytewise : {false, true}) {
    SCOPED_TRACE(bytewise ? "one byte at a time" : "whole");
    log_lines log;
    decoder_harness h;
    bytewise ? h.feed_bytewise(c.server) : h.feed(c.server);
    // A run that fails sends nothing of what it wrote, so fed whole a
    // failing handshake leaves no answer at all.
    const std::string answer = c.error && !bytewise ? "" : c.answer;
    EXPECT_EQ(h.transport->sent(), answer);
    EXPECT_EQ(h.state(), c.state);
    if (c.error) {
      EXPECT_TRUE(logged(log, c.error));
      EXPECT_EQ(h.transport->closes(), 1);
      // A stopped decoder ignores whatever comes next.
      h.feed(v38);
      EXPECT_EQ(h.transport->sent(), answer);
    } else {
      EXPECT_EQ(h.transport->closes(), 0);
    }
  }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(server, handshake, ::testing::ValuesIn(handshake_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(handshake_states, same_sequence_whole_and_bytewise) {
  server_script s;
  s.handshake().server_init(64, 32);
  const std::string stream = s.take();
  std::vector<std::int32_t> states[2];
  std::string sent[2];
  for (int bytewise = 0; bytewise < 2; ++bytewise) {
    decoder_harness h;
    bytewise ? h.feed_bytewise(stream) : h.feed(stream);
    states[bytewise] = h.transport->states();
    sent[bytewise] = h.transport->sent();
  }
  EXPECT_EQ(states[0], (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(states[1], states[0]);
  EXPECT_EQ(sent[1], sent[0]);
  // The first 14 bytes are the version line of 12, the chosen type and ClientInit. What the client
  // sends after ServerInit is not fixed here, only required to be equal in both runs.
  EXPECT_EQ(sent[0].substr(0, 14), client_handshake());
}

TEST(handshake_states, construction_reports_defaults_and_sends_nothing) {
  decoder_harness h;
  // No task has run yet, so these reports come from the constructor itself. The update_options
  // tests rely on the single black screen and driver entries when they skip the first of each.
  EXPECT_EQ(h.transport->keyboards(), (std::vector<capture_transport::keyboard_flags>{{true, false, false}}));
  EXPECT_EQ(h.transport->clipboard_enabled(), std::vector<bool>{true});
  EXPECT_EQ(h.transport->control_enabled(), std::vector<bool>{true});
  EXPECT_EQ(h.transport->black_screens(), std::vector<bool>{false});
  EXPECT_EQ(h.transport->drivers(), std::vector<std::int32_t>{0});
  EXPECT_EQ(h.transport->sent(), "");
  EXPECT_EQ(h.state(), decoder::state_version);
}

TEST(handshake_states, server_init_reports_and_allocates_frame_0) {
  decoder_harness h;
  server_script s;
  h.feed(s.handshake().server_init(320, 200, jorm::pixel_format{}, "desk").take());
  EXPECT_EQ(h.state(), decoder::state_message);
  EXPECT_EQ(h.transport->names(), std::vector<std::string>{"desk"});
  ASSERT_EQ(h.transport->sizes().size(), 1u);
  EXPECT_EQ(h.transport->sizes()[0].width, 320);
  EXPECT_EQ(h.transport->sizes()[0].height, 200);
  const auto allocations = h.transport->allocations();
  ASSERT_EQ(allocations.size(), 1u);
  EXPECT_EQ(allocations[0].index, 0);
  EXPECT_EQ(allocations[0].size.width, 320);
  ASSERT_NE(h.transport->frame(0), nullptr);
  // A frame of version 3 or more is told the decoder shows the cursor.
  EXPECT_EQ(h.transport->frame(0)->display_flag_calls(), 1);
  EXPECT_FALSE(h.transport->frame(0)->display_flag());
}

TEST(handshake_states, stop_reports_once_and_closes_everything) {
  decoder_harness h;
  server_script s;
  h.feed(s.handshake().server_init(16, 16).take());
  memory_frame* frame = h.transport->frame(0);
  ASSERT_NE(frame, nullptr);
  // Holds the frame past stop, so that its close count can still be read.
  vopa_abi::refc_obj<memory_frame> keep(frame);
  h.dec->stop();
  h.dec->stop();
  h.executor.execute_tasks();
  h.feed(s.update(0).take());
  const auto states = h.transport->states();
  EXPECT_EQ(std::count(states.begin(), states.end(), decoder::state_stopped), 1);
  EXPECT_EQ(h.transport->closes(), 1);
  EXPECT_EQ(keep->closes(), 1);
  EXPECT_EQ(h.state(), decoder::state_stopped);
}

// Once a frame exists the input proxy holds the decoder until stop, so
// only a decoder before ServerInit can go without being stopped.
TEST(handshake_states, destroying_an_unstopped_decoder_closes_the_transport) {
  // The harness would call stop in its destructor, so this test builds the decoder by hand. The
  // transport is declared outside the block to be readable after the decoder is gone.
  vopa::refc_obj<capture_transport> t(new capture_transport);
  {
    vopa_test::manual_executor executor;
    vopa::refc_obj<jorm::decoder> dec(new jorm::decoder(vopa::refc_obj<jorm::decoder::transport>(t),
                                                        executor.as_executor()));
    server_script s;
    const std::string bytes = s.version(3, 8).take();
    dec->received(vopa::netbuf::from_buffer(bytes.data(), static_cast<int>(bytes.size())));
    executor.execute_tasks();
    // The stream holds only a version, so no frame exists yet and this drops the last reference.
    // The test runs no tasks afterwards, so the closing may not wait for one.
    dec.reset();
  }
  EXPECT_EQ(t->closes(), 1);
  EXPECT_EQ(t->states().back(), jorm::decoder::state_stopped);
}

}  // namespace
}  // namespace jorm_test
