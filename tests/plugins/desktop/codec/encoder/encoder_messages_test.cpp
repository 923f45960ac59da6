// The viewer's messages after the handshake: what reaches the driver, the
// whiteboards and the update loop's request state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "encoder_fixture.h"
#include "plugins/desktop/codec/core/test_log_lines.h"
#include "plugins/desktop/codec/fakes/split_pipe.h"
#include "protocol/encodings.h"

namespace {

using jorm_test::client_bytes;
using jorm_test::encoder_fixture;
using jorm_test::scripted_desktop_driver;
using key = scripted_desktop_driver::key_call;
using mouse = scripted_desktop_driver::mouse_call;

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class encoder_messages : public encoder_fixture {
 protected:
  void SetUp() override {
    enc->set_settings(control_all());
    handshake();
    // The tests read the request state the update loop would take.
    hold_updates();
  }
};

// Everything a session's messages leave behind, for comparing deliveries.
struct outcome {
  std::vector<key> keys;
  std::vector<mouse> pointer;
  std::vector<std::string> clipboard;
  std::vector<std::string> whiteboard;
  int closes;
  std::int32_t preferred;
  bool send_pixel_format;
  int client_bpp;
  std::int64_t requested_rects;
  vopa_abi::Rect requested_box;
  std::uint8_t jpeg_level;
  bool operator==(const outcome& o) const {
    auto same_rect = [](const vopa_abi::Rect& a, const vopa_abi::Rect& b) {
      return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
    };
    return keys == o.keys && pointer == o.pointer && clipboard == o.clipboard &&
           whiteboard == o.whiteboard && closes == o.closes &&
           preferred == o.preferred && send_pixel_format == o.send_pixel_format &&
           client_bpp == o.client_bpp && requested_rects == o.requested_rects &&
           same_rect(requested_box, o.requested_box) && jpeg_level == o.jpeg_level;
  }
};

std::string a_session() {
  jorm::pixel_format f16;
  f16.bpp = 16;
  f16.depth = 16;
  f16.red_max = 31;
  f16.red_shift = 11;
  f16.green_max = 63;
  f16.green_shift = 5;
  f16.blue_max = 31;
  f16.blue_shift = 0;
  return client_bytes()
      .set_pixel_format(f16)
      .set_encodings({jorm::enc_jpg, jorm::enc_zrle, jorm::enc_cursor, jorm::enc_pixel_format})
      .update_request(false, {0, 0, 640, 480}, 3 << 2)
      .key(true, 0x61)
      .pointer(0x21, 10, 20)
      .key(false, 0x61)
      .cut_text("hello")
      .update_request(true, {600, 400, 100, 100})
      .pointer(0, 700, 500)
      .str();
}

class delivery : public encoder_messages,
                 public ::testing::WithParamInterface<std::vector<std::size_t>> {
 protected:
  outcome play(const std::string& session, const std::vector<std::size_t>& sizes) {
    jorm_test::split_pipe pipe(
        [this](const vopa::netbuf& piece) {
          enc->received(piece);
          run();
        },
        sizes);
    pipe.send(session);
    outcome o;
    o.keys = driver->key_calls();
    o.pointer = driver->mouse_calls();
    o.clipboard = driver->clipboard_calls();
    o.whiteboard = remote->calls();
    o.closes = transport->closes();
    o.preferred = probe().preferred();
    o.send_pixel_format = probe().send_pixel_format();
    o.client_bpp = probe().client_format().bpp;
    o.requested_rects = probe().requested().num_rects();
    o.requested_box = probe().requested().bounding_rect();
    o.jpeg_level = probe().jpeg_level();
    return o;
  }
};

TEST_P(delivery, pieces_of_any_size_give_what_the_whole_gives) {
  const outcome o = play(a_session(), GetParam());
  EXPECT_EQ(o.keys, (std::vector<key>{{true, 0, 0x61}, {false, 0, 0x61}}));
  // Draw bit 0x20: the whiteboard gets it, the system does not.
  EXPECT_EQ(o.pointer, (std::vector<mouse>{{0, {639, 479}}}));
  EXPECT_EQ(o.clipboard, (std::vector<std::string>{"hello"}));
  EXPECT_EQ(o.whiteboard.back(), "pointer 33 10,20");
  EXPECT_EQ(o.closes, 0);
  EXPECT_EQ(o.preferred, jorm::enc_jpg);
  EXPECT_TRUE(o.send_pixel_format);
  EXPECT_EQ(o.client_bpp, 16);
  EXPECT_EQ(o.jpeg_level, 0);  // the last request's
  EXPECT_EQ(o.requested_box.width, 640);
  EXPECT_EQ(o.requested_box.height, 480);
}

INSTANTIATE_TEST_SUITE_P(sizes, delivery,
                         ::testing::Values(std::vector<std::size_t>{},
                                           std::vector<std::size_t>{1},
                                           std::vector<std::size_t>{2},
                                           std::vector<std::size_t>{3, 7},
                                           std::vector<std::size_t>{13, 1, 5}));

TEST_F(encoder_messages, a_key_event_split_in_two_acts_once_on_its_last_byte) {
  const std::string k = client_bytes().key(true, 0x62).str();
  feed(k.substr(0, 5));
  EXPECT_TRUE(driver->key_calls().empty());
  feed(k.substr(5));
  EXPECT_EQ(driver->key_calls(), (std::vector<key>{{true, 0, 0x62}}));
}

TEST_F(encoder_messages, hostile_request_is_clipped_to_the_screen) {
  feed(client_bytes().update_request(false, {0, 0, 65535, 65535}).str());
  const vopa_abi::Rect box = probe().requested().bounding_rect();
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.width, 640);
  EXPECT_EQ(box.height, 480);
  // Wholly outside: nothing is asked for.
  feed(client_bytes().update_request(true, {65000, 65000, 535, 535}).str());
  EXPECT_EQ(probe().requested().bounding_rect().width, 640);
  EXPECT_EQ(probe().requested().num_rects(), 1);
}

TEST_F(encoder_messages, request_flags_reach_the_update_state) {
  // Bit 1 clears encoders, bits 2-4 the JPEG level, bit 5 lossy.
  feed(client_bytes().update_request(true, {0, 0, 10, 10}, 0x02 | (5 << 2) | 0x20).str());
  EXPECT_TRUE(probe().clear_encoders());
  EXPECT_EQ(probe().jpeg_level(), 5);
  EXPECT_TRUE(probe().lossy());
}

struct pointer_case {
  const char* name;
  std::uint16_t x, y;
  std::int32_t want_x, want_y;
};

class pointer_clamp : public encoder_messages,
                      public ::testing::WithParamInterface<pointer_case> {};

TEST_P(pointer_clamp, lands_inside_the_captured_area) {
  const pointer_case& c = GetParam();
  feed(client_bytes().pointer(1, c.x, c.y).str());
  EXPECT_EQ(driver->mouse_calls(), (std::vector<mouse>{{1, {c.want_x, c.want_y}}}));
}

INSTANTIATE_TEST_SUITE_P(table, pointer_clamp,
                         ::testing::Values(pointer_case{"inside", 10, 20, 10, 20},
                                           pointer_case{"last_pixel", 639, 479, 639, 479},
                                           pointer_case{"width_is_outside", 640, 480, 639, 479},
                                           pointer_case{"far_away", 60000, 60000, 639, 479},
                                           pointer_case{"x_only", 65535, 5, 639, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(encoder_messages, encodings_choose_the_preferred_and_the_switches) {
  feed(client_bytes().set_encodings({jorm::enc_cursor_pos, jorm::enc_zrle, jorm::enc_jpg}).str());
  EXPECT_EQ(probe().preferred(), jorm::enc_zrle);
  EXPECT_FALSE(probe().copies_accepted());
  EXPECT_FALSE(probe().send_unicode_flags());

  feed(client_bytes()
           .set_encodings({jorm::enc_raw, jorm::enc_copy_rect, jorm::enc_unicode_clipboard})
           .str());
  EXPECT_EQ(probe().preferred(), 0);  // neither 16 nor 19
  EXPECT_TRUE(probe().copies_accepted());
  EXPECT_TRUE(probe().send_unicode_flags());
  EXPECT_EQ(probe().encodings(), (std::set<std::int32_t>{0, 1, jorm::enc_unicode_clipboard}));
}

TEST_F(encoder_messages, a_list_past_255_encodings_is_read_whole_and_cut) {
  std::vector<std::int32_t> list(300, jorm::enc_raw);
  list[254] = jorm::enc_zrle;
  list[299] = jorm::enc_jpg;  // past the kept part
  feed(client_bytes().set_encodings(list).key(true, 0x63).str());
  EXPECT_EQ(probe().preferred(), jorm::enc_zrle);
  EXPECT_EQ(probe().encodings().count(jorm::enc_jpg), 0u);
  // The stream stays in step: the key after the list is read.
  EXPECT_EQ(driver->key_calls(), (std::vector<key>{{true, 0, 0x63}}));
}

TEST_F(encoder_messages, a_new_pixel_format_rebuilds_the_same_does_not) {
  feed(client_bytes().set_pixel_format(jorm::default_pixel_format()).str());
  EXPECT_FALSE(probe().rebuild_translators());
  EXPECT_TRUE(probe().send_pixel_format());
  jorm::pixel_format f = jorm::default_pixel_format();
  f.big_endian = true;
  feed(client_bytes().set_pixel_format(f).str());
  EXPECT_TRUE(probe().rebuild_translators());
  EXPECT_TRUE(probe().client_format().big_endian);
}

struct unusable_format {
  const char* name;
  std::int32_t bpp;
  bool true_colour;
  bool byte_by_byte;
};

class unusable_pixel_format : public encoder_messages,
                              public ::testing::WithParamInterface<unusable_format> {};

// The format is refused when its message arrives, not by the next update's
// translators, so the stream ends however the bytes came, and nothing read
// after the message acts.
TEST_P(unusable_pixel_format, ends_the_stream_on_arrival) {
  jorm::pixel_format f = jorm::default_pixel_format();
  f.bpp = GetParam().bpp;
  f.true_colour = GetParam().true_colour;
  const std::string bytes =
      client_bytes().update_request(false, {0, 0, 320, 200}).set_pixel_format(f).key(true, 0x61).str();
  if (GetParam().byte_by_byte) {
    for (char c : bytes) feed(std::string(1, c));
  } else {
    feed(bytes);
  }
  EXPECT_EQ(transport->closes(), 1);
  EXPECT_TRUE(driver->key_calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    table, unusable_pixel_format,
    ::testing::Values(unusable_format{"bpp_24", 24, true, false},
                      unusable_format{"bpp_24_byte_by_byte", 24, true, true},
                      unusable_format{"colour_map_at_32_bpp", 32, false, false},
                      unusable_format{"colour_map_at_32_bpp_byte_by_byte", 32, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(encoder_messages, alt_release_lets_tab_go_first) {
  feed(client_bytes().key(true, 0xffe9).key(true, 0xff09).key(false, 0xffe9).str());
  EXPECT_EQ(driver->key_calls(), (std::vector<key>{{true, 0, 0xffe9},
                                                   {true, 0, 0xff09},
                                                   {false, 0, 0xff09},
                                                   {false, 0, 0xffe9}}));
  EXPECT_TRUE(probe().pressed().empty());
}

TEST_F(encoder_messages, a_release_never_pressed_still_reaches_the_system) {
  jorm_test::log_lines lines;
  feed(client_bytes().key(false, 0x41).str());
  EXPECT_EQ(driver->key_calls(), (std::vector<key>{{false, 0, 0x41}}));
  EXPECT_TRUE(has_line(lines.written(), "jorm_encoder: not pressed: 65"));
}

TEST_F(encoder_messages, unicode_keys_are_injected_but_not_held) {
  feed(client_bytes().key(true, 0xe9, 1).str());
  EXPECT_EQ(driver->key_calls(), (std::vector<key>{{true, 1, 0xe9}}));
  EXPECT_TRUE(probe().pressed().empty());
}

TEST_F(encoder_messages, held_keys_are_released_at_stop_in_key_order) {
  feed(client_bytes().key(true, 0xffe1).key(true, 0x61).key(true, 0x62).key(false, 0x62).str());
  enc->stop();
  run();
  const std::vector<key> calls = driver->key_calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[4], (key{false, 0, 0x61}));
  EXPECT_EQ(calls[5], (key{false, 0, 0xffe1}));
  EXPECT_EQ(driver->stops(), 1);
  EXPECT_EQ(transport->closes(), 1);
  // A second stop finds nothing left to stop.
  enc->stop();
  run();
  EXPECT_EQ(driver->stops(), 1);
  EXPECT_EQ(transport->closes(), 1);
}

TEST_F(encoder_messages, keys_are_released_when_the_encoder_goes) {
  feed(client_bytes().key(true, 0x61).str());
  enc.reset();
  run();
  EXPECT_EQ(driver->key_calls().back(), (key{false, 0, 0x61}));
  EXPECT_EQ(transport->closes(), 1);
}

TEST_F(encoder_messages, a_local_user_blocks_the_viewer_and_frees_its_keys) {
  feed(client_bytes().key(true, 0x61).str());
  driver->set_user_active(true);
  feed(client_bytes().key(true, 0x62).pointer(1, 5, 5).cut_text("x").str());
  EXPECT_EQ(driver->key_calls(), (std::vector<key>{{true, 0, 0x61}, {false, 0, 0x61}}));
  EXPECT_TRUE(driver->mouse_calls().empty());
  EXPECT_TRUE(driver->clipboard_calls().empty());
  EXPECT_EQ(transport->notes(), (std::vector<std::string>{"user_active 1"}));

  driver->set_user_active(false);
  feed(client_bytes().pointer(1, 5, 5).str());
  EXPECT_EQ(driver->mouse_calls().size(), 1u);
  EXPECT_EQ(transport->notes().back(), "user_active 0");
}

TEST_F(encoder_messages, ignoring_local_activity_keeps_the_viewer_in_control) {
  jorm::encoder_settings s = control_all();
  s.disable_local = true;
  enc->set_settings(s);
  run();
  driver->set_user_active(true);
  feed(client_bytes().key(true, 0x61).str());
  EXPECT_EQ(driver->key_calls().size(), 1u);
  EXPECT_TRUE(transport->notes().empty());
}

TEST_F(encoder_messages, without_control_input_goes_nowhere_but_the_whiteboard) {
  jorm::encoder_settings s;
  s.accept_whiteboard = true;
  enc->set_settings(s);
  run();
  feed(client_bytes().key(true, 0x61).pointer(1, 7, 8).cut_text("x").str());
  EXPECT_TRUE(driver->key_calls().empty());
  EXPECT_TRUE(driver->mouse_calls().empty());
  EXPECT_TRUE(driver->clipboard_calls().empty());
  EXPECT_EQ(remote->calls().back(), "pointer 1 7,8");
}

TEST_F(encoder_messages, erase_reaches_the_whiteboard_without_accepting_it) {
  feed(client_bytes().pointer(0x40, 1, 2).pointer(1, 3, 4).str());
  const auto calls = remote->calls();
  EXPECT_TRUE(has_line(calls, "pointer 64 1,2"));
  EXPECT_FALSE(has_line(calls, "pointer 1 3,4"));
  // Erase is not drawing: the pointer itself still moves.
  EXPECT_EQ(driver->mouse_calls().size(), 2u);
}

struct clipboard_case {
  const char* name;
  bool unicode;     // the client listed UnicodeClipboard
  std::string sent;
  std::string set;  // what the local clipboard gets
};

class clipboard_text : public encoder_messages,
                       public ::testing::WithParamInterface<clipboard_case> {};

TEST_P(clipboard_text, is_utf8_on_the_local_clipboard) {
  const clipboard_case& c = GetParam();
  if (c.unicode) feed(client_bytes().set_encodings({jorm::enc_unicode_clipboard}).str());
  feed(client_bytes().cut_text(c.sent).str());
  EXPECT_EQ(driver->clipboard_calls(), (std::vector<std::string>{c.set}));
}

INSTANTIATE_TEST_SUITE_P(
    table, clipboard_text,
    ::testing::Values(clipboard_case{"latin1", false, "caf\xe9", "caf\xc3\xa9"},
                      clipboard_case{"utf8", true, "caf\xc3\xa9", "caf\xc3\xa9"},
                      clipboard_case{"empty", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(encoder_messages, clipboard_needs_both_switches) {
  jorm::encoder_settings s = control_all();
  s.clipboard_accept = false;
  enc->set_settings(s);
  run();
  feed(client_bytes().cut_text("x").str());
  EXPECT_TRUE(driver->clipboard_calls().empty());
}

TEST_F(encoder_messages, a_full_clipboard_text_fits_the_input) {
  const std::string text(1u << 20, 'q');
  const std::string message = client_bytes().cut_text(text).str();
  jorm_test::split_pipe pipe(jorm_test::split_pipe::to_sink(*enc), {64 * 1024});
  pipe.send(message);
  run();
  ASSERT_EQ(driver->clipboard_calls().size(), 1u);
  EXPECT_EQ(driver->clipboard_calls()[0].size(), text.size());
  EXPECT_EQ(transport->closes(), 0);
  EXPECT_EQ(probe().input_size(), 0u);
}

TEST_F(encoder_messages, input_past_the_limit_ends_the_stream) {
  jorm_test::log_lines lines;
  // A text that announces 3 MiB: its bytes pile up unparsed.
  std::string head = client_bytes().u8(6).u8(0).u8(0).u8(0).u32(3u << 20).str();
  feed(head);
  const std::string chunk(512 * 1024, 'z');
  for (int i = 0; i < 5 && transport->closes() == 0; ++i) feed(chunk);
  EXPECT_EQ(transport->closes(), 1);
  EXPECT_TRUE(has_line(lines.written(),
                       "jorm_encoder: exception; proto_state:4; error:input over limit"));
  EXPECT_EQ(probe().input_size(), 0u);  // freed
  feed(client_bytes().key(true, 0x61).str());
  EXPECT_TRUE(driver->key_calls().empty());
}

TEST_F(encoder_messages, unsupported_message_ends_the_stream_at_once) {
  jorm_test::log_lines lines;
  feed(client_bytes().u8(1).key(true, 0x61).str());
  EXPECT_EQ(transport->closes(), 1);
  EXPECT_TRUE(driver->key_calls().empty());
  EXPECT_TRUE(has_line(lines.written(),
                       "jorm_encoder: exception; proto_state:4; error:unsupported message type"));
}

}  // namespace

namespace {

TEST_F(encoder_fixture, before_any_screen_is_known_requests_wait_for_the_first_grab) {
  driver->set_has_frame(false);
  handshake();
  hold_updates();
  feed(client_bytes().update_request(false, {0, 0, 640, 480}).str());
  EXPECT_EQ(probe().requested().bounding_rect().width, 640);
}

}  // namespace

namespace {

TEST_F(encoder_fixture, a_request_far_past_the_screen_is_served_within_it) {
  handshake();
  feed(client_bytes()
           .set_encodings({jorm::enc_zrle})
           .update_request(false, {0, 0, 65535, 65535})
           .str());
  // Whatever the update holds, building it stays inside the 640x480 frame
  // (the sanitizer trees watch) and the stream stays up.
  EXPECT_EQ(transport->closes(), 0);
  const std::string sent = transport->take();
  if (!sent.empty()) EXPECT_EQ(sent[0], '\0');  // a FramebufferUpdate
}

}  // namespace
