// What the viewer asks the server for and when: the request batch (pixel
// format, encodings, the update request's rectangle and flags) and the
// pacing of requests by the display, empty updates and repeated cursors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/viewer_fixture.h"
#include "support/case_names.h"

namespace jorm_test {
namespace {

using qor_test::operator<<;

const std::vector<std::int32_t> fixed_list = {-239, -223, -207, -175, -143, -142, -140, 123, -159, 1};

std::vector<std::int32_t> with(std::vector<std::int32_t> list, std::initializer_list<std::int32_t> tail) {
  list.insert(list.end(), tail);
  return list;
}

constexpr std::uint8_t incremental = 1;

TEST(request_batch, first_batch_after_server_init_with_zrle_24) {
  viewer v({.width = 1280, .height = 1024});
  const std::vector<client_message> m = parse_client_messages(v.first_batch);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].type, client_type::set_pixel_format);
  EXPECT_EQ(m[0].bpp, 32);
  EXPECT_EQ(m[0].depth, 24);
  EXPECT_EQ(m[0].big_endian, 0);
  EXPECT_EQ(m[0].true_colour, 1);
  EXPECT_EQ(m[0].red_max, 255);
  EXPECT_EQ(m[0].red_shift, 16);
  EXPECT_EQ(m[0].green_shift, 8);
  EXPECT_EQ(m[0].blue_shift, 0);
  EXPECT_EQ(m[1].type, client_type::set_encodings);
  EXPECT_EQ(m[1].encodings, with(fixed_list, {16, 19}));
  EXPECT_EQ(m[2].type, client_type::update_request);
  EXPECT_EQ(m[2].flags, 0);
  EXPECT_EQ(m[2].rect.left, 0);
  EXPECT_EQ(m[2].rect.top, 0);
  EXPECT_EQ(m[2].rect.width, 1280);
  EXPECT_EQ(m[2].rect.height, 1024);
  // The format goes at once (with the handshake answers written before it),
  // the rest with the loop's final flush.
  EXPECT_EQ(v.h.transport->sends(), 2);
}

TEST(request_batch, an_unconfirmed_format_change_is_marked_in_the_recording) {
  viewer v;
  // An update of one PixelFormat rectangle, then the 32-bit format.
  const std::string rec = v.h.transport->recorded();
  server_script marker;
  marker.u8(0).u8(0).u16(1).rect(0, 0, 0, 0, -175);
  jorm::pixel_format want;
  want.compute_derived();
  jorm::write_pixel_format(marker.out, want);
  EXPECT_EQ(rec, marker.take());
}

struct encodings_case {
  const char* name;
  const char* profile;
  std::vector<std::int32_t> encodings;
  std::uint8_t flags;  // of the request that follows (full update)
};

class encodings_lists : public testing::TestWithParam<encodings_case> {};

TEST_P(encodings_lists, profile_sets_the_list_and_the_request_flags) {
  const encodings_case& c = GetParam();
  viewer v;
  v.dec().post_pixel_request(c.profile);
  v.dec().post_request(true);
  v.run();
  const std::vector<client_message> m = v.sent();
  const std::vector<client_message> enc = of_type(m, client_type::set_encodings);
  ASSERT_EQ(enc.size(), 1u);
  EXPECT_EQ(enc[0].encodings, c.encodings);
  ASSERT_EQ(m.back().type, client_type::update_request);
  EXPECT_EQ(m.back().flags, c.flags);
}

INSTANTIATE_TEST_SUITE_P(
    profiles, encodings_lists,
    testing::Values(encodings_case{"zrle_24", "ZRLE_24", with(fixed_list, {16, 19}), 0},
                    encodings_case{"zrle_8", "ZRLE_8", with(fixed_list, {16, 19}), 0},
                    // JPEG level 1 in bits 2-4.
                    encodings_case{"jpg_low", "JORM_24_low", with(fixed_list, {19, 16}), 1 << 2},
                    // Level 2 and the lossy bit 5.
                    encodings_case{"jpg_lowest_lossy", "JORM_24_lowest_lossy", with(fixed_list, {19, 16}),
                                   2 << 2 | 1 << 5},
                    encodings_case{"best_quality", "best_quality", with(fixed_list, {19, 16}), 1 << 2}),
    by_name());

TEST(request_batch, a_lossy_profile_then_a_zrle_one_clears_the_jpeg_bits) {
  viewer v;
  v.dec().post_pixel_request("JORM_24_low_lossy");
  v.dec().post_request(true);
  v.run();
  EXPECT_EQ(v.requests().back().flags, 1 << 2 | 1 << 5);
  v.dec().post_pixel_request("ZRLE_24");
  v.dec().post_request(true);
  v.run();
  EXPECT_EQ(v.requests().back().flags, 0);
}

TEST(request_batch, the_same_profile_twice_sends_one_format_and_again_after_the_request) {
  viewer v;
  v.dec().post_pixel_request("ZRLE_16");
  v.dec().post_pixel_request("ZRLE_16");
  v.dec().post_request(true);
  v.run();
  std::vector<client_message> m = v.sent();
  std::vector<client_message> formats = of_type(m, client_type::set_pixel_format);
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].bpp, 16);
  EXPECT_EQ(formats[0].red_max, 31);
  EXPECT_EQ(formats[0].green_max, 63);
  // A new format asks for the whole screen again.
  EXPECT_EQ(m.back().flags & incremental, 0);

  // Nothing waits: a plain incremental request.
  v.dec().post_request(true);
  v.run();
  m = v.sent();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].flags & incremental, incremental);

  v.dec().post_pixel_request("ZRLE_16");
  v.dec().post_request(true);
  v.run();
  EXPECT_EQ(of_type(v.sent(), client_type::set_pixel_format).size(), 1u);
}

TEST(request_batch, a_request_leaves_in_one_send) {
  viewer v;
  v.h.transport->take_sent();
  const int before = v.h.transport->sends();
  v.dec().post_pixel_request("JORM_16_low");
  v.clip.clipboard->change("text");
  v.dec().post_request(true);
  v.run();
  const std::vector<client_message> m = v.sent();
  ASSERT_EQ(m.size(), 4u);  // format, encodings, cut text, request
  EXPECT_EQ(v.h.transport->sends(), before + 1);
}

TEST(request_batch, no_request_before_server_init_or_after_stop) {
  decoder_harness h;
  h.dec->post_request(false);
  h.executor.execute_tasks();
  EXPECT_EQ(h.transport->sends(), 0);

  viewer v;
  v.dec().stop();
  v.run();
  v.dec().post_request(true);
  v.run();
  EXPECT_TRUE(v.sent().empty());
}

// --- the viewer's visible rectangle

struct visible_case {
  const char* name;
  vopa_abi::Rect first;   // set, then a request
  vopa_abi::Rect second;  // set, then the request checked
  vopa_abi::Rect request;
  bool incremental;
};

class visible_rects : public testing::TestWithParam<visible_case> {};

TEST_P(visible_rects, next_request) {
  const visible_case& c = GetParam();
  viewer v({.width = 1280, .height = 1024});
  v.dec().post_focus_rect(c.first);
  v.dec().post_request(true);
  v.run();
  v.sent();
  v.dec().post_focus_rect(c.second);
  v.dec().post_request(true);
  v.run();
  const std::vector<client_message> r = v.requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].rect.left, c.request.left);
  EXPECT_EQ(r[0].rect.top, c.request.top);
  EXPECT_EQ(r[0].rect.width, c.request.width);
  EXPECT_EQ(r[0].rect.height, c.request.height);
  EXPECT_EQ((r[0].flags & incremental) != 0, c.incremental);
}

INSTANTIATE_TEST_SUITE_P(
    rects, visible_rects,
    testing::Values(
        visible_case{"shrunk_inside", {0, 0, 800, 600}, {100, 100, 200, 200}, {100, 100, 200, 200}, true},
        visible_case{"moved_outside", {0, 0, 800, 600}, {700, 500, 200, 200}, {700, 500, 200, 200}, false},
        visible_case{"cut_to_the_screen", {0, 0, 800, 600}, {1200, 1000, 200, 200}, {1200, 1000, 80, 24},
                     false},
        visible_case{"one_pixel_resets_to_none", {0, 0, 800, 600}, {0, 0, 1, 1}, {0, 0, 1280, 1024}, false},
        visible_case{"negative_resets_to_none", {0, 0, 800, 600}, {-5, 0, 100, 100}, {0, 0, 1280, 1024},
                     false},
        visible_case{"from_none_stays_incremental", {0, 0, 1, 1}, {10, 10, 100, 100}, {10, 10, 100, 100},
                     true},
        visible_case{"off_the_screen_asks_for_one_pixel", {0, 0, 800, 600}, {2000, 2000, 100, 100},
                     {0, 0, 1, 1}, false},
        // Touching the screen's edge is sharing no pixel with it.
        visible_case{"touching_the_edge_asks_for_one_pixel", {0, 0, 800, 600}, {1280, 0, 100, 100},
                     {0, 0, 1, 1}, false}),
    by_name());

TEST(visible_area, viewer_and_server_focus_rectangles_both_cut_it) {
  viewer v({.width = 1280, .height = 1024});
  ASSERT_FALSE(v.h.transport->visible_areas().empty());
  auto last = [&] { return v.h.transport->visible_areas().back(); };
  EXPECT_EQ(last().width, 1280);

  v.dec().post_focus_rect({100, 100, 600, 400});
  v.run();
  EXPECT_EQ(last().left, 100);
  EXPECT_EQ(last().width, 600);

  // The server's focus rectangle cuts what the viewer shows.
  server_script s;
  v.h.feed(s.update(1).rect(400, 300, 800, 600, -207).take());
  EXPECT_EQ(last().left, 400);
  EXPECT_EQ(last().top, 300);
  EXPECT_EQ(last().width, 300);
  EXPECT_EQ(last().height, 200);

  // x = 0 with a 1 x 1 size, whatever y: no focus rectangle.
  v.h.feed(s.update(1).rect(0, 77, 1, 1, -207).take());
  EXPECT_EQ(last().left, 100);
  EXPECT_EQ(last().width, 600);
}

TEST(visible_area, a_negative_focus_position_travels_signed) {
  viewer v({.width = 640, .height = 480, .minor = 9});
  server_script s;
  // Compact form: -100 travels as 201, 50 as 100.
  v.h.feed(s.update(1, true).rect(201, 100, 300, 200, -207).plain().take());
  const vopa_abi::Rect a = v.h.transport->visible_areas().back();
  EXPECT_EQ(a.left, 0);
  EXPECT_EQ(a.top, 50);
  EXPECT_EQ(a.width, 200);
  EXPECT_EQ(a.height, 200);
}

// --- pacing

// Presents n frames, each an update of one Raw pixel; their records are
// kept by the frame until finished.
void present_frames(viewer& v, int n) {
  for (int i = 0; i < n; ++i) {
    server_script s;
    v.h.feed(s.update(1).rect(0, 0, 1, 1, 0).raw_pixels(1, 1, 0xFF00FF00u).take());
  }
}

struct awaiting_case {
  const char* name;
  int frames;    // awaiting display when they all start rendering
  int requests;  // requests that follows
};

class frames_awaiting : public testing::TestWithParam<awaiting_case> {};

TEST_P(frames_awaiting, a_request_follows_rendering_unless_the_display_is_behind) {
  const awaiting_case& c = GetParam();
  viewer v;
  present_frames(v, c.frames);
  EXPECT_TRUE(v.sent().empty());
  ASSERT_EQ(v.frame0().pending_presents(), static_cast<std::size_t>(c.frames));
  // Each frame starts rendering in turn: with 3 or more still awaiting
  // display, none asks for another update.
  v.frame0().finish_presents();
  v.run();
  const std::vector<client_message> r = v.requests();
  EXPECT_EQ(static_cast<int>(r.size()), c.requests);
  for (const client_message& m : r) EXPECT_EQ(m.flags & incremental, incremental);
}

INSTANTIATE_TEST_SUITE_P(counts, frames_awaiting,
                         testing::Values(awaiting_case{"one", 1, 1}, awaiting_case{"two", 2, 2},
                                         awaiting_case{"three", 3, 2}, awaiting_case{"five", 5, 2}),
                         by_name());

TEST(pacing, a_frame_released_unrendered_also_asks_for_the_next) {
  viewer v;
  present_frames(v, 1);
  v.frame0().finish_presents(false);
  v.run();
  EXPECT_EQ(v.requests().size(), 1u);
}

TEST(pacing, a_hidden_view_keeps_the_request_pending_until_shown) {
  viewer v;
  v.dec().post_visible(false);
  present_frames(v, 1);
  v.frame0().finish_presents();
  v.run();
  EXPECT_TRUE(v.sent().empty());
  v.dec().post_visible(true);
  v.run();
  EXPECT_EQ(v.requests().size(), 1u);
  // Shown again with nothing pending: nothing more.
  v.dec().post_visible(true);
  v.run();
  EXPECT_TRUE(v.sent().empty());
}

TEST(pacing, an_empty_update_asks_again_100_ms_later) {
  viewer v;  // the clock stands at 1000
  server_script s;
  v.h.feed(s.update(0).take());
  v.at(1099);
  EXPECT_TRUE(v.sent().empty());
  v.at(1100);
  EXPECT_EQ(v.requests().size(), 1u);
  EXPECT_EQ(v.frame0().presents(), 0);
}

TEST(pacing, repeated_cursors_back_off_100_200_300_ms_and_a_frame_resets) {
  viewer v;
  server_script s;
  const std::string cursor = cursor_rect(1, 1, 4, 4, 0xFF112233u);
  v.h.feed(s.update(1).raw(cursor).take());  // a new cursor: a frame
  ASSERT_EQ(v.frame0().presents(), 1);
  v.frame0().finish_presents();
  v.run();
  ASSERT_EQ(v.requests().size(), 1u);

  long long now = 1000;
  for (long long backoff : {100, 200, 300}) {
    SCOPED_TRACE(backoff);
    v.h.feed(s.update(1).raw(cursor).take());  // the same cursor: no frame
    v.at(now + backoff - 1);
    EXPECT_TRUE(v.sent().empty());
    v.at(now + backoff);
    EXPECT_EQ(v.requests().size(), 1u);
    now += backoff;
  }
  EXPECT_EQ(v.frame0().presents(), 1);

  // A frame resets the back-off: the next repeated cursor waits 100 ms.
  present_frames(v, 1);
  v.frame0().finish_presents();
  v.run();
  EXPECT_EQ(v.requests().size(), 1u);
  v.h.feed(s.update(1).raw(cursor).take());
  v.at(now + 100);
  EXPECT_EQ(v.requests().size(), 1u);
}

TEST(pacing, a_delayed_request_while_hidden_waits_for_the_view) {
  viewer v;
  v.dec().post_visible(false);
  server_script s;
  v.h.feed(s.update(0).take());
  v.at(1100);
  EXPECT_TRUE(v.sent().empty());
  v.dec().post_visible(true);
  v.run();
  EXPECT_EQ(v.requests().size(), 1u);
}

TEST(pacing, a_delayed_request_of_a_stopped_decoder_sends_nothing) {
  viewer v;
  server_script s;
  v.h.feed(s.update(0).take());
  v.dec().stop();
  v.run();
  v.at(1100);
  EXPECT_TRUE(v.sent().empty());
}

}  // namespace
}  // namespace jorm_test
