// The remote cursor: handed to frames that show it themselves, drawn into
// older frames over a saved background, and put back before anything is
// drawn under it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/viewer_fixture.h"
#include "support/case_names.h"

namespace jorm_test {
namespace {

using qor_test::operator<<;

constexpr std::uint32_t red = 0xFFFF0000u;
constexpr std::uint32_t blue = 0xFF000080u;
constexpr std::uint32_t green = 0xFF00FF00u;

// The cursor's colour over the background as the decoder blends it; the
// background's alpha stays.
std::uint32_t blended(std::uint32_t cursor, std::uint32_t background) {
  const std::uint32_t a = cursor >> 24;
  std::uint32_t out = background & 0xFF000000u;
  for (int shift : {0, 8, 16}) {
    const std::uint32_t c = cursor >> shift & 0xFF, b = background >> shift & 0xFF;
    out |= ((c * a + b * (255 - a)) >> 8) << shift;
  }
  return out;
}

// A 3 x 2 cursor of `rgb` whose mask shows (0, 0), (2, 0) and (1, 1).
std::string partial_cursor(std::int32_t hot_x, std::int32_t hot_y, std::uint32_t rgb) {
  server_script s;
  s.rect(hot_x, hot_y, 3, 2, -239).raw_pixels(3, 2, rgb).u8(0b10100000).u8(0b01000000);
  return s.take();
}

TEST(cursor, a_new_frame_gets_the_image_with_hidden_pixels_transparent) {
  viewer v;
  server_script s;
  v.h.feed(s.update(1).raw(partial_cursor(1, 0, 0xFF112233u)).take());
  memory_frame& f = v.frame0();
  ASSERT_EQ(f.cursor_calls(), 1);
  EXPECT_EQ(f.cursor_size().width, 3);
  EXPECT_EQ(f.cursor_size().height, 2);
  EXPECT_EQ(f.cursor_hot_spot().x, 1);
  EXPECT_EQ(f.cursor_hot_spot().y, 0);
  const std::vector<std::uint32_t> want = {0xFF112233u, 0x00112233u, 0xFF112233u,
                                           0x00112233u, 0xFF112233u, 0x00112233u};
  EXPECT_EQ(f.cursor_pixels(), want);
  // Such a frame draws the cursor itself: nothing is drawn into it.
  v.dec().post_pointer({10, 10}, 0);
  v.run();
  EXPECT_EQ(f.put_calls(), 0);
  EXPECT_EQ(f.bad_calls(), 0);
}

TEST(cursor, an_empty_mask_keeps_the_current_cursor) {
  viewer v;
  server_script s;
  const std::string first = cursor_rect(0, 0, 4, 4, 0xFF112233u);
  v.h.feed(s.update(1).raw(first).take());
  ASSERT_EQ(v.frame0().cursor_calls(), 1);
  v.h.feed(s.update(1).raw(cursor_rect(2, 2, 8, 8, 0xFF445566u, false)).take());
  EXPECT_EQ(v.frame0().cursor_calls(), 1);
  EXPECT_EQ(v.frame0().cursor_size().width, 4);
  // The first one again repeats the current cursor: no new image, no frame.
  const int presents = v.frame0().presents();
  v.h.feed(s.update(1).raw(first).take());
  EXPECT_EQ(v.frame0().cursor_calls(), 1);
  EXPECT_EQ(v.frame0().presents(), presents);
  EXPECT_EQ(v.h.state(), jorm::decoder::state_message);
}

TEST(cursor, a_cursor_split_anywhere_gives_the_same_image) {
  viewer v;
  server_script s;
  v.h.feed_bytewise(s.update(1).raw(partial_cursor(2, 1, 0xFF102030u)).take());
  ASSERT_EQ(v.frame0().cursor_calls(), 1);
  EXPECT_EQ(v.frame0().cursor_pixels()[1], 0x00102030u);
  EXPECT_EQ(v.frame0().cursor_hot_spot().x, 2);
}

struct hotspot_case {
  const char* name;
  int minor;
  std::int32_t raw_x, raw_y;
  std::int32_t x, y;
};

class hotspots : public testing::TestWithParam<hotspot_case> {};

TEST_P(hotspots, travel_signed) {
  const hotspot_case& c = GetParam();
  viewer v({.minor = c.minor});
  server_script s;
  v.h.feed(s.update(1, c.minor == 9).raw(cursor_rect(c.raw_x, c.raw_y, 2, 2, red, true, c.minor == 9)).take());
  ASSERT_EQ(v.frame0().cursor_calls(), 1);
  EXPECT_EQ(v.frame0().cursor_hot_spot().x, c.x);
  EXPECT_EQ(v.frame0().cursor_hot_spot().y, c.y);
}

INSTANTIATE_TEST_SUITE_P(forms, hotspots,
                         testing::Values(hotspot_case{"plain_minus_one", 8, 0xFFFF, 1, -1, 1},
                                         hotspot_case{"compact_minus_one", 9, 3, 2, -1, 1},
                                         hotspot_case{"compact_two", 9, 4, 0, 2, 0}),
                         by_name());

// --- frames before version 4: the decoder draws the cursor

class drawn_cursor : public testing::Test {
 protected:
  drawn_cursor() : v({.frame_version = 3}) {
    server_script s;
    v.h.feed(s.update(1).rect(0, 0, 64, 48, 0).raw_pixels(64, 48, blue).take());
    v.dec().post_pointer({10, 10}, 0);
    v.run();
    // A 4 x 4 opaque red cursor with its hotspot at (1, 1).
    v.h.feed(s.update(1).raw(cursor_rect(1, 1, 4, 4, red)).take());
  }
  // True when the cursor's 4 x 4 area at the pointer (x, y) shows it.
  bool shown_at(std::int32_t x, std::int32_t y, std::uint32_t under) {
    for (std::int32_t dy = 0; dy < 4; ++dy)
      for (std::int32_t dx = 0; dx < 4; ++dx)
        if (v.frame0().pixel(x - 1 + dx, y - 1 + dy) != blended(red, under)) return false;
    return true;
  }
  viewer v;
};

TEST_F(drawn_cursor, is_drawn_at_the_pointer_after_the_update) {
  EXPECT_TRUE(shown_at(10, 10, blue));
  EXPECT_EQ(v.frame0().pixel(8, 8), blue);
  EXPECT_EQ(v.frame0().pixel(13, 13), blue);
  EXPECT_EQ(v.frame0().bad_calls(), 0);
}

TEST_F(drawn_cursor, moves_with_the_pointer_and_restores_the_background) {
  v.dec().post_pointer({30, 20}, 0);
  v.run();
  EXPECT_TRUE(shown_at(30, 20, blue));
  for (std::int32_t y = 9; y < 13; ++y)
    for (std::int32_t x = 9; x < 13; ++x) ASSERT_EQ(v.frame0().pixel(x, y), blue) << x << "," << y;
}

TEST_F(drawn_cursor, a_rectangle_under_it_is_drawn_after_it_was_removed) {
  server_script s;
  v.h.feed(s.update(1).rect(9, 9, 2, 2, 0).raw_pixels(2, 2, green).take());
  // Shown again over the new pixels.
  EXPECT_EQ(v.frame0().pixel(9, 9), blended(red, green));
  EXPECT_EQ(v.frame0().pixel(12, 12), blended(red, blue));
  // Moving away puts back what the rectangle drew, not the older pixels.
  v.dec().post_pointer({40, 40}, 0);
  v.run();
  EXPECT_EQ(v.frame0().pixel(9, 9), green);
  EXPECT_EQ(v.frame0().pixel(10, 10), green);
  EXPECT_EQ(v.frame0().pixel(11, 11), blue);
}

TEST_F(drawn_cursor, is_cut_at_the_frame_edge) {
  v.dec().post_pointer({63, 47}, 0);
  v.run();
  EXPECT_EQ(v.frame0().pixel(62, 46), blended(red, blue));
  EXPECT_EQ(v.frame0().pixel(63, 47), blended(red, blue));
  EXPECT_EQ(v.frame0().bad_calls(), 0);
}

TEST_F(drawn_cursor, whiteboard_strokes_and_leaving_the_screen_hide_it) {
  v.dec().post_pointer({20, 20}, 32);
  v.run();
  EXPECT_EQ(v.frame0().pixel(20, 20), blue);
  EXPECT_EQ(v.frame0().pixel(10, 10), blue);
  v.dec().post_pointer({20, 20}, 0);
  v.run();
  EXPECT_TRUE(shown_at(20, 20, blue));
  v.dec().post_pointer({-1, 20}, 0);
  v.run();
  EXPECT_EQ(v.frame0().pixel(20, 20), blue);
}

TEST_F(drawn_cursor, a_new_cursor_replaces_the_drawn_one) {
  server_script s;
  v.h.feed(s.update(1).raw(cursor_rect(0, 0, 2, 2, green)).take());
  EXPECT_EQ(v.frame0().pixel(10, 10), blended(green, blue));
  EXPECT_EQ(v.frame0().pixel(11, 11), blended(green, blue));
  EXPECT_EQ(v.frame0().pixel(12, 12), blue);
  EXPECT_EQ(v.frame0().pixel(9, 9), blue);
}

}  // namespace
}  // namespace jorm_test
