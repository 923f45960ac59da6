// The viewer's keys and pointer on the wire: which events leave, which are
// dropped, and the coalescing of queued pointer moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_log_lines.h"
#include "decoder/viewer_fixture.h"
#include "support/case_names.h"

namespace jorm_test {
namespace {

using qor_test::operator<<;

// Posts pointer moves, keys and mode changes to a decoder, runs its queue and compares the
// messages that leave with the expected ones. Posted calls take effect only when the executor
// runs, so several posted together wait behind one another, which is what the coalescing tests
// depend on. The later tests go the other way and feed server updates, then check the flags,
// pictures and log lines that result.
struct move {
  std::int32_t x, y;
  std::uint32_t buttons;
};

struct coalescing_case {
  const char* name;
  std::vector<move> posted;  // all posted before the executor runs
  std::vector<move> sent;
};

class pointer_coalescing : public testing::TestWithParam<coalescing_case> {};

// A move with unchanged buttons is dropped if at least four more are waiting behind it when its
// turn comes. Of five moves the first has four behind it and is dropped, while the second has
// three and leaves. Of seven, the first three go.
TEST_P(pointer_coalescing, moves_queued_behind_four_others_are_dropped) {
  const coalescing_case& c = GetParam();
  viewer v;
  for (const move& m : c.posted) v.dec().post_pointer({m.x, m.y}, m.buttons);
  v.run();
  const std::vector<client_message> m = v.sent();
  // Stops the test on a wrong count, since the loop below indexes both lists.
  ASSERT_EQ(m.size(), c.sent.size());
  for (std::size_t i = 0; i < m.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m[i].type, client_type::pointer_event);
    EXPECT_EQ(m[i].x, c.sent[i].x);
    EXPECT_EQ(m[i].y, c.sent[i].y);
    EXPECT_EQ(m[i].buttons, c.sent[i].buttons);
  }
}

// In button_change_always_sent the first event presses a button and leaves despite five behind it;
// the second changes nothing, has four behind it and is dropped. In off_screen_not_sent the moves
// to {64, 5} and later have three or fewer behind them, so only their position can keep them back.
// On the 64 x 48 screen {63, 47} is the last pixel.
INSTANTIATE_TEST_SUITE_P(
    moves, pointer_coalescing,
    testing::Values(
        coalescing_case{"five_moves_four_sent",
                        {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}, {5, 5, 0}},
                        {{2, 2, 0}, {3, 3, 0}, {4, 4, 0}, {5, 5, 0}}},
                        coalescing_case{"four_moves_all_sent",
                        {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}},
                        {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}}},
        coalescing_case{"seven_moves_four_sent",
                        {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}, {5, 5, 0}, {6, 6, 0}, {7, 7, 0}},
                        {{4, 4, 0}, {5, 5, 0}, {6, 6, 0}, {7, 7, 0}}},
        // A button change always leaves, however many wait behind it.
        coalescing_case{"button_change_always_sent",
                        {{1, 1, 1}, {2, 2, 1}, {3, 3, 0}, {4, 4, 0}, {5, 5, 0}, {6, 6, 0}},
                        {{1, 1, 1}, {3, 3, 0}, {4, 4, 0}, {5, 5, 0}, {6, 6, 0}}},
        // Off the screen: x must stay below the width, y below the height.
        coalescing_case{"off_screen_not_sent",
                        {{-1, 5, 0}, {5, -1, 0}, {64, 5, 0}, {5, 48, 0}, {60000, 60000, 0}, {63, 47, 0}},
                        {{63, 47, 0}}}),
    by_name());

TEST(pointer, posts_before_the_stream_is_ready_do_not_hold_back_later_moves) {
  decoder_harness h;
  // Six moves are enough to trigger the dropping. Each must stop counting as waiting once it has
  // run, even though it sent nothing, or the single move posted after the handshake would be held
  // back.
  for (int i = 0; i < 6; ++i) h.dec->post_pointer({1, 1}, 0);
  h.executor.execute_tasks();
  EXPECT_EQ(h.transport->sends(), 0);
  server_script s;
  h.feed(s.handshake().server_init(64, 48).take());
  h.transport->take_sent();
  h.dec->post_pointer({2, 2}, 0);
  h.executor.execute_tasks();
  EXPECT_EQ(of_type(parse_client_messages(h.transport->take_sent()), client_type::pointer_event).size(), 1u);
}

// The flag is true when the viewer draws its own cursor and false when the decoder shows it.
// Leaving the screen sets it without sending an event, and returning clears it only if button bit
// 5 is not set.
TEST(pointer, off_the_screen_the_viewer_shows_its_own_cursor) {
  viewer v({.frame_version = 3});
  v.dec().post_pointer({10, 10}, 0);
  v.run();
  EXPECT_FALSE(v.frame0().display_flag());
  v.dec().post_pointer({-1, 10}, 0);
  v.run();
  EXPECT_TRUE(v.sent().size() == 1);  // only the first
  EXPECT_TRUE(v.frame0().display_flag());
  // Back on the screen with whiteboard drawing (bit 5): still the local one.
  v.dec().post_pointer({10, 10}, 32);
  v.run();
  EXPECT_TRUE(v.frame0().display_flag());
  v.dec().post_pointer({10, 10}, 0);
  v.run();
  EXPECT_FALSE(v.frame0().display_flag());
}

// The display flag is meant for frames of version 3 or more, so the count must stay at 0 even when
// the pointer is off the screen.
TEST(pointer, frames_before_version_3_get_no_local_cursor_flag) {
  viewer v({.frame_version = 2});
  v.dec().post_pointer({-1, 0}, 0);
  v.run();
  EXPECT_EQ(v.frame0().display_flag_calls(), 0);
}

TEST(pointer, without_remote_control_nothing_leaves) {
  viewer v;
  // Posts run in order, so control is already off when the two events get their turn. The pointer
  // event presses a button, which would otherwise be sent however long the queue.
  v.dec().post_control_enabled(false);
  v.dec().post_pointer({5, 5}, 1);
  v.dec().post_key(0, true, 0x61);
  v.run();
  EXPECT_TRUE(v.sent().empty());
  EXPECT_EQ(v.h.transport->control_enabled().back(), false);
}

// --- keys

struct key_case {
  const char* name;
  bool server_unicode_keys;
  bool input_mode;
  // Written to the wire as given. Only kind 1, a unicode key, depends on the server's support;
  // kind 7 passes without it.
  std::uint32_t kind;
  bool sent;
  const char* log;  // a line under "key", or null
};

class key_events : public testing::TestWithParam<key_case> {};

TEST_P(key_events, kind_and_flags) {
  const key_case& c = GetParam();
  log_lines log;
  viewer v;
  if (c.server_unicode_keys) {
    server_script s;
    // A rectangle of encoding -159 with x = 1 is how the server announces unicode keys. It carries
    // no pixels.
    v.h.feed(s.update(1).rect(1, 0, 0, 0, -159).take());
  }
  v.dec().post_input_mode(c.input_mode);
  v.run();
  // Discards whatever was sent so far, so that the bytes compared below come from the key alone.
  v.sent();
  v.dec().post_key(c.kind, true, 0xE9);
  v.run();
  const std::string bytes = v.h.transport->take_sent();
  // The literal holds the type, the down flag and the high byte of the kind; char(c.kind) supplies
  // the low byte, so a kind in the table must stay below 256.
  if (c.sent) {
    // Type 4, down, the kind as U16, the key as U32.
    EXPECT_EQ(bytes, std::string("\x04\x01\x00", 3) + char(c.kind) + std::string("\x00\x00\x00\xE9", 4));
  } else {
    EXPECT_TRUE(bytes.empty());
  }
  if (c.log) {
    bool found = false;
    for (const std::string& line : log.written()) found = found || line == std::string("key: ") + c.log;
    EXPECT_TRUE(found) << c.log;
  }
}

// Without server support a unicode key is dropped and logged. With support but outside input mode
// it is logged and still sent.
INSTANTIATE_TEST_SUITE_P(
    kinds, key_events,
    testing::Values(key_case{"keysym", false, true, 0, true, nullptr},
                    key_case{"unicode_without_server_support", false, true, 1, false,
                             "unicode keyboard not supported"},
                    key_case{"unicode_with_server_support", true, true, 1, true, nullptr},
                    key_case{"unicode_outside_input_mode", true, false, 1, true, "unicode keyboard used"},
                    key_case{"other_kind_passes", false, true, 7, true, nullptr}),
    by_name());

// A key posted before ServerInit sends nothing when it runs. Once the stream is ready, a release
// is sent as a message whose down byte is 0.
TEST(keys, a_key_up_and_no_key_before_the_stream_is_ready) {
  decoder_harness h;
  h.dec->post_key(0, true, 0x61);
  h.executor.execute_tasks();
  EXPECT_EQ(h.transport->sends(), 0);
  server_script s;
  h.feed(s.handshake().server_init(8, 8).take());
  h.transport->take_sent();
  h.dec->post_key(0, false, 0x61);
  h.executor.execute_tasks();
  EXPECT_EQ(h.transport->take_sent(), std::string("\x04\x00\x00\x00\x00\x00\x00\x61", 8));
}

TEST(keys, unicode_keys_usable_follows_input_mode_and_the_server_flag) {
  viewer v;
  EXPECT_FALSE(v.dec().unicode_keys_usable());
  server_script s;
  // Encoding -191 with x and y both 1 turns the last two keyboard flags on; both were false at
  // construction.
  v.h.feed(s.update(1).rect(1, 1, 0, 0, -191).take());
  EXPECT_TRUE(v.dec().unicode_keys_usable());
  v.dec().post_input_mode(false);
  v.run();
  EXPECT_FALSE(v.dec().unicode_keys_usable());
  const auto flags = v.h.transport->keyboards();
  ASSERT_GE(flags.size(), 2u);
  // The last two reports are the one made after the server's rectangle and the one made after
  // input mode went off. Only the first flag differs, so leaving input mode does not forget what
  // the server supports.
  EXPECT_EQ(flags[flags.size() - 2], (capture_transport::keyboard_flags{true, true, true}));
  EXPECT_EQ(flags.back(), (capture_transport::keyboard_flags{false, true, true}));
}

// --- server flags that change the viewer's state

struct options_case {
  const char* name;
  std::int32_t x, y, h;  // option bits 0-15, 16-31, driver id
  std::vector<bool> black_screens;  // reported after construction's false
  std::vector<std::int32_t> drivers;  // reported after construction's 0
};

class update_options : public testing::TestWithParam<options_case> {};

// The options travel in the rectangle's position and the driver id in its height. The first report
// of each list dates from construction and is skipped, so both lists must be checked for being
// empty before begin() + 1 is formed.
TEST_P(update_options, black_screen_and_driver) {
  const options_case& c = GetParam();
  viewer v;
  server_script s;
  v.h.feed(s.update(1).rect(c.x, c.y, 0, c.h, -143).take());
  std::vector<bool> black = v.h.transport->black_screens();
  std::vector<std::int32_t> drivers = v.h.transport->drivers();
  ASSERT_FALSE(black.empty());
  ASSERT_FALSE(drivers.empty());
  EXPECT_EQ(std::vector<bool>(black.begin() + 1, black.end()), c.black_screens);
  EXPECT_EQ(std::vector<std::int32_t>(drivers.begin() + 1, drivers.end()), c.drivers);
}

// Bits 2 and 3 form one field: 1 and 3 turn the black screen on, 2 turns it off and 0 reports
// nothing. Off is reported even when it was off before. Bit 4, the value 16, makes the height
// count as a driver id, so an id of 5 without it has no effect.
INSTANTIATE_TEST_SUITE_P(
    bits, update_options,
    testing::Values(options_case{"black_on", 1 << 2, 0, 0, {true}, {}},
                    options_case{"black_on_3", 3 << 2, 0, 0, {true}, {}},
                    options_case{"black_off", 2 << 2, 0, 0, {false}, {}},
                    options_case{"black_unchanged", 0, 0, 0, {}, {}},
                    options_case{"driver_5", 16, 0, 5, {}, {5}},
                    options_case{"driver_9_only_logged", 16, 0, 9, {}, {}},
                    options_case{"driver_0_only_logged", 16, 0, 0, {}, {}},
                    options_case{"id_without_bit_4", 0, 0, 5, {}, {}},
                    options_case{"high_bits_ignored", 0, 0xFFFF, 5, {}, {}}),
    by_name());

TEST(update_options, a_compression_reset_starts_a_fresh_inflater) {
  viewer v;
  server_script s;
  // Two ZRLE rectangles, each from a fresh deflater: the second needs the
  // reset in between, or it would not inflate.
  v.h.feed(s.update(1).rect(0, 0, 8, 8, 16).raw(solid_zrle(8, 8, 0xFF0000)).take());
  // x = 2 sets option bit 1, the compression reset. It stands before the ZRLE rectangle in the
  // same update, so it must take effect at once and not when the update ends.
  v.h.feed(s.update(2).rect(2, 0, 0, 0, -143).rect(0, 0, 8, 8, 16).raw(solid_zrle(8, 8, 0x00FF00)).take());
  EXPECT_EQ(v.h.state(), jorm::decoder::state_message);
  EXPECT_EQ(v.frame0().pixel(7, 7), 0xFF00FF00u);
}

TEST(accept_encodings, the_list_is_read_and_logged) {
  log_lines log;
  viewer v;
  server_script s;
  // The list holds two encodings, 16 and -239, which the log names ZRLE and Cursor. The raw
  // rectangle after it would be misread if the list were consumed to the wrong length.
  s.update(2).rect(0, 0, 0, 0, -140).coord(2).u32(16).u32(static_cast<std::uint32_t>(-239));
  // Split inside the list: it is read again whole, logged once.
  const std::string bytes = s.rect(0, 0, 1, 1, 0).raw_pixels(1, 1, 0).take();
  v.h.feed(bytes.substr(0, 22));
  v.h.feed(bytes.substr(22));
  EXPECT_EQ(v.h.state(), jorm::decoder::state_message);
  // A first pass that logged before the whole list had arrived would show up here as a second
  // heading or a third name.
  int heads = 0, names = 0;
  for (const std::string& line : log.written()) {
    heads += line == "jorm_decoder: streamer encodings:";
    names += line == "jorm_decoder:    ZRLE" || line == "jorm_decoder:    Cursor";
  }
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(names, 2);
}

}  // namespace
}  // namespace jorm_test
