#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "encoder/update_rig.h"
#include "protocol/encodings.h"

namespace {

using namespace upd_test;
using jorm::Region;
using jorm_test::grab_step;

const std::vector<std::int32_t> all_extensions = {
    jorm::enc_zrle,          jorm::enc_copy_rect,     jorm::enc_back_buffer,    jorm::enc_update_options,
    jorm::enc_pixel_format,  jorm::enc_unicode_keys,  jorm::enc_desktop_size,   jorm::enc_focus_rect,
    jorm::enc_cursor,        jorm::enc_cursor_pos};

// The place of an encoding in an update.
int rank(std::int32_t e) {
  switch (e) {
    case jorm::enc_update_options: return 0;
    case jorm::enc_pixel_format: return 1;
    case jorm::enc_unicode_keys: return 2;
    case jorm::enc_desktop_size: return 3;
    case jorm::enc_focus_rect: return 4;
    case jorm::enc_cursor: return 5;
    case jorm::enc_cursor_pos: return 6;
    case jorm::enc_copy_rect: return 7;
    default: return 8;  // ZRLE, JPG, empty Raw
  }
}

// The rectangles before the first BackBuffer rectangle follow the order of
// their kinds; a BackBuffer rectangle that ends the update is the last.
void expect_order(const seen_update& u) {
  int last = -1;
  for (std::size_t i = 0; i < u.rects.size(); ++i) {
    const seen_rect& r = u.rects[i];
    if (r.encoding == jorm::enc_back_buffer) {
      if (r.rect.height == 0) EXPECT_EQ(i + 1, u.rects.size()) << "a closing BackBuffer ends the update";
      last = 8;
      continue;
    }
    EXPECT_GE(rank(r.encoding), last) << "rectangle " << i << " encoding " << r.encoding;
    last = rank(r.encoding);
  }
  EXPECT_EQ(static_cast<std::size_t>(u.count), u.rects.size()) << "the count is what was written";
}

jorm::cursor_record cursor_of(int w, int h, std::uint32_t colour) {
  jorm::cursor_record c;
  c.width = w;
  c.height = h;
  c.hotspot_x = 1;
  c.hotspot_y = 1;
  c.pixels.resize(std::uint64_t(w) * h * 4);
  for (int i = 0; i < w * h; ++i) {
    const std::uint32_t p = colour | 0xFF000000u;
    std::memcpy(c.pixels.data() + 4 * i, &p, 4);
  }
  c.mask.resize(std::uint64_t((w + 7) / 8) * h);
  std::memset(c.mask.data(), 0xFF, c.mask.size());
  return c;
}

void paint_gradient(jorm_test::scripted_frame& f) {
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x)
      f.at(x, y) = (std::uint32_t(x * 255 / f.width) << 16) | (std::uint32_t(y * 255 / f.height) << 8) | 0x40;
}

TEST(EncoderUpdate, FirstUpdateCarriesTheNewsInOrderAndTheWholeScreen) {
  update_rig rig({false, all_extensions});
  rig.driver->frame().fill({0, 0, 64, 48}, 0x123456);
  rig.driver->frame().fill({10, 10, 20, 5}, 0xFF0000);
  rig.request(false);
  ASSERT_EQ(rig.receive(), 1u);
  const seen_update& u = rig.last();
  expect_order(u);
  const std::vector<std::int32_t> all = u.encodings();
  ASSERT_GE(all.size(), 5u);
  const std::vector<std::int32_t> head(all.begin(), all.begin() + 4);
  EXPECT_EQ(head, (std::vector<std::int32_t>{jorm::enc_update_options, jorm::enc_pixel_format,
                                             jorm::enc_unicode_keys, jorm::enc_desktop_size}));
  EXPECT_TRUE(rig.shows_frame());
}

TEST(EncoderUpdate, EveryKindOfNewsInOneUpdateKeepsItsPlace) {
  update_rig rig({true, all_extensions}, 96, 80);
  rig.request(false);
  ASSERT_EQ(rig.receive(), 1u);

  grab_step step;
  step.focus = vopa_abi::Rect{-3, 4, 40, 30};
  step.cursor = cursor_of(8, 8, 0x00FF00);
  step.pointer = vopa_abi::Point{50, 40};
  step.paint = [](jorm_test::scripted_frame& f) {
    // The copy's destination shows its source, moved 16 to the right.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) f.at(40 + x, 60 + y) = f.at(24 + x, 60 + y);
    f.fill({0, 0, 20, 10}, 0xABCDEF);
  };
  step.copied = Region(vopa_abi::Rect{40, 60, 16, 16});
  step.delta = {16, 0};
  step.changed = Region(vopa_abi::Rect{0, 0, 20, 10});
  rig.driver->script(step);
  // The viewer's own pointer is where the cursor went: it draws the cursor
  // itself.
  rig.send(std::string("\x05\x00\x00\x32\x00\x28", 6));
  rig.request(true);
  ASSERT_EQ(rig.receive(), 1u);
  const seen_update& u = rig.last();
  expect_order(u);
  const std::vector<std::int32_t> e = u.encodings();
  for (std::int32_t want : {jorm::enc_focus_rect, jorm::enc_cursor, jorm::enc_cursor_pos, jorm::enc_copy_rect,
                            jorm::enc_zrle})
    EXPECT_NE(std::find(e.begin(), e.end(), want), e.end()) << "missing " << want;
  for (const seen_rect& r : u.rects)
    if (r.encoding == jorm::enc_focus_rect) EXPECT_EQ(r.rect.left, -3);  // a signed coordinate
  EXPECT_TRUE(rig.shows_frame());
}

TEST(EncoderUpdate, GrabErrorWithDelayRetriesOnceAfterTheDelay) {
  update_rig rig;
  grab_step error;
  error.error_delay = 40;
  rig.driver->script(error);
  rig.request(false);
  EXPECT_EQ(rig.driver->grabs(), 1);
  EXPECT_EQ(rig.receive(), 0u);
  EXPECT_EQ(rig.next_delay(), 40);
  rig.advance(39);
  EXPECT_EQ(rig.driver->grabs(), 1) << "no grab before the delay";
  rig.advance(1);
  EXPECT_EQ(rig.driver->grabs(), 2);
  ASSERT_EQ(rig.receive(), 1u);
  EXPECT_TRUE(rig.shows_frame());
}

TEST(EncoderUpdate, GrabErrorWithoutDelayEndsTheStream) {
  update_rig rig;
  grab_step error;
  error.error_delay = 0;
  rig.driver->script(error);
  rig.request(false);
  EXPECT_EQ(rig.receive(), 0u);
  EXPECT_GE(rig.transport->closes(), 1);
  EXPECT_EQ(rig.driver->stops(), 1);
}

TEST(EncoderUpdate, IdlePassSendsNothingAndPollsEvery50ms) {
  update_rig rig;
  rig.request(false);
  ASSERT_EQ(rig.receive(), 1u);
  rig.request(true);
  EXPECT_EQ(rig.transport->peek(), "") << "nothing changed, nothing sent";
  EXPECT_EQ(rig.next_delay(), 50);
  const int grabs = rig.driver->grabs();
  rig.advance(50);
  EXPECT_EQ(rig.driver->grabs(), grabs + 1);
  EXPECT_EQ(rig.transport->peek(), "");

  grab_step change;
  change.paint = [](jorm_test::scripted_frame& f) { f.fill({5, 5, 3, 3}, 0x00FF00); };
  change.changed = Region(vopa_abi::Rect{5, 5, 3, 3});
  rig.driver->script(change);
  rig.advance(50);
  ASSERT_EQ(rig.receive(), 1u);
  EXPECT_EQ(rig.last().encodings(), std::vector<std::int32_t>{jorm::enc_zrle});
  EXPECT_TRUE(rig.shows_frame());
  EXPECT_EQ(rig.delayed(), 0u) << "a sent update waits for the next request";
}

TEST(EncoderUpdate, DesktopSizeOnASizeChangeThenTheWholeNewScreen) {
  update_rig rig({false, {jorm::enc_zrle, jorm::enc_desktop_size}});
  rig.request(false);
  ASSERT_EQ(rig.receive(), 1u);
  EXPECT_EQ(rig.last().rects.front().encoding, jorm::enc_desktop_size);

  grab_step resize;
  resize.resize = vopa_abi::Size{40, 30};
  resize.paint = [](jorm_test::scripted_frame& f) { paint_gradient(f); };
  rig.driver->script(resize);
  // The pending request still names the old, larger screen: it is held to
  // the new one.
  rig.request(true, {0, 0, 64, 48});
  ASSERT_EQ(rig.receive(), 1u);
  const seen_update& u = rig.last();
  expect_order(u);
  ASSERT_FALSE(u.rects.empty());
  EXPECT_EQ(u.rects[0].encoding, jorm::enc_desktop_size);
  EXPECT_EQ(u.rects[0].rect.width, 40);
  EXPECT_EQ(u.rects[0].rect.height, 30);
  EXPECT_TRUE(rig.shows_frame());
}

TEST(EncoderUpdate, ViewerWithoutBackBufferOrFocusGetsValidUpdates) {
  // A standard viewer that lists neither ZRLE nor JPG still gets ZRLE.
  update_rig rig({false, {jorm::enc_copy_rect}});
  rig.request(false);
  ASSERT_EQ(rig.receive(), 1u);
  EXPECT_TRUE(rig.shows_frame());

  grab_step focus;
  focus.focus = vopa_abi::Rect{1, 2, 30, 20};
  focus.paint = [](jorm_test::scripted_frame& f) { f.fill({0, 0, 4, 4}, 0x0000FF); };
  focus.changed = Region(vopa_abi::Rect{0, 0, 4, 4});
  rig.driver->script(focus);
  rig.request(true);
  ASSERT_EQ(rig.receive(), 1u);
  expect_order(rig.last());
  EXPECT_EQ(rig.last().encodings(), std::vector<std::int32_t>{jorm::enc_zrle});
  EXPECT_TRUE(rig.shows_frame());

  // A focus change alone is no news for this viewer.
  grab_step only_focus;
  only_focus.focus = vopa_abi::Rect{5, 5, 10, 10};
  rig.driver->script(only_focus);
  rig.request(true);
  EXPECT_EQ(rig.receive(), 0u);
}

TEST(EncoderUpdate, RectangleCutByTheOutputLimitKeepsTheCountRightWithoutBackBuffer) {
  // Noise does not compress: one rectangle of this screen passes the 4 MiB
  // a rectangle may carry, so the first update sends only its first bands.
  const int w = 1400, h = 1100;
  update_rig rig({false, {jorm::enc_zrle}}, w, h);
  std::mt19937 noise(7);
  jorm_test::scripted_frame& f = rig.driver->frame();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f.at(x, y) = noise() & 0xFFFFFF;
  rig.request(false);
  ASSERT_EQ(rig.receive(), 1u);
  const seen_update& first = rig.last();
  expect_order(first);
  int rows = 0;
  for (const seen_rect& r : first.rects)
    if (r.encoding == jorm::enc_zrle) rows += r.rect.height;
  EXPECT_LT(rows, h) << "the rectangle was cut";
  for (int i = 0; i < 4 && !rig.shows_frame(); ++i) {
    rig.request(true);
    ASSERT_EQ(rig.receive(), 1u);
    expect_order(rig.last());
  }
  EXPECT_TRUE(rig.shows_frame());
}

TEST(EncoderUpdate, LossyAreasAreRefreshedThroughFrame1InBudgetCutPieces) {
  update_rig rig({false, {jorm::enc_jpg, jorm::enc_zrle, jorm::enc_back_buffer}}, 160, 200);
  paint_gradient(rig.driver->frame());
  rig.request(false, {0, 0, -1, -1}, 1);
  ASSERT_EQ(rig.receive(), 1u);
  EXPECT_NE(rig.last().encodings()[1], jorm::enc_zrle) << "the gradient goes as JPG";
  ASSERT_FALSE(rig.shows_frame()) << "JPG is lossy";

  // Nothing changes; after 1200 ms the lossy area comes back, a band at a
  // time into frame 1, and is copied to frame 0 once complete.
  rig.request(true, {0, 0, -1, -1}, 1);
  EXPECT_EQ(rig.receive(), 0u);
  int updates = 0;
  bool cut_seen = false;
  for (int i = 0; i < 40 && !rig.shows_frame(); ++i) {
    rig.advance(50);
    if (rig.receive() == 0) continue;
    ++updates;
    const seen_update& u = rig.last();
    expect_order(u);
    ASSERT_EQ(u.rects.front().encoding, jorm::enc_back_buffer);
    EXPECT_EQ(u.rects.back().encoding, jorm::enc_back_buffer);
    for (const seen_rect& r : u.rects)
      if (r.encoding == jorm::enc_zrle && r.rect.height < 200) cut_seen = true;
    rig.request(true, {0, 0, -1, -1}, 1);
  }
  EXPECT_TRUE(rig.shows_frame());
  EXPECT_TRUE(cut_seen);
  EXPECT_GE(updates, 2);
  EXPECT_FALSE(rig.view().back_buffer_areas.empty());
}

TEST(EncoderUpdate, CursorPositionAloneIsOneRectangle) {
  update_rig rig({false, {jorm::enc_zrle, jorm::enc_cursor_pos, jorm::enc_cursor}});
  rig.request(false);
  ASSERT_EQ(rig.receive(), 1u);
  grab_step move;
  move.pointer = vopa_abi::Point{7, 9};
  rig.driver->script(move);
  // The viewer's own pointer is there: the cursor is not drawn.
  rig.send(std::string("\x05\x00\x00\x07\x00\x09", 6));
  rig.request(true);
  ASSERT_EQ(rig.receive(), 1u);
  ASSERT_EQ(rig.last().rects.size(), 1u);
  EXPECT_EQ(rig.last().rects[0].encoding, jorm::enc_cursor_pos);
  EXPECT_EQ(rig.last().rects[0].rect.left, 7);
  EXPECT_EQ(rig.last().rects[0].rect.top, 9);
}

TEST(EncoderUpdate, ViewerWithoutCursorSeesItDrawnIntoThePicture) {
  update_rig rig({false, {jorm::enc_zrle}});
  rig.driver->frame().fill({0, 0, 64, 48}, 0x101010);
  rig.request(false);
  ASSERT_EQ(rig.receive(), 1u);
  grab_step step;
  step.cursor = cursor_of(4, 4, 0xFF00FF);
  step.pointer = vopa_abi::Point{20, 20};
  rig.driver->script(step);
  rig.request(true);
  ASSERT_EQ(rig.receive(), 1u);
  const view_frame& v = rig.view().frames[0];
  EXPECT_EQ(v.pixels[std::size_t(19) * 64 + 19], 0xFF00FFu) << "the cursor from its hotspot on";
  EXPECT_EQ(v.pixels[std::size_t(30) * 64 + 30], 0x101010u);

  // Moving it away restores the picture under it.
  grab_step away;
  away.pointer = vopa_abi::Point{50, 40};
  rig.driver->script(away);
  rig.request(true);
  ASSERT_EQ(rig.receive(), 1u);
  EXPECT_EQ(v.pixels[std::size_t(19) * 64 + 19], 0x101010u);
  EXPECT_EQ(v.pixels[std::size_t(39) * 64 + 49], 0xFF00FFu);
}

struct jpeg_level_case {
  std::uint8_t level;
  std::int32_t expected;
};

class EncoderJpegLevel : public ::testing::TestWithParam<jpeg_level_case> {};

TEST_P(EncoderJpegLevel, PicksJpgOnlyAtALevelAboveZero) {
  update_rig rig({false, {jorm::enc_jpg, jorm::enc_zrle}}, 160, 120);
  paint_gradient(rig.driver->frame());
  rig.request(false, {0, 0, -1, -1}, GetParam().level);
  ASSERT_EQ(rig.receive(), 1u);
  const std::vector<std::int32_t> e = rig.last().encodings();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0], jorm::enc_desktop_size);
  EXPECT_EQ(e[1], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Levels, EncoderJpegLevel,
                         ::testing::Values(jpeg_level_case{0, jorm::enc_zrle}, jpeg_level_case{1, jorm::enc_jpg}));

TEST(EncoderUpdate, ViewerWithoutUpdateOptionsNeverGetsThem) {
  update_rig rig({false, {jorm::enc_zrle}});
  rig.request(false);
  ASSERT_EQ(rig.receive(), 1u);
  grab_step mode;
  mode.capture_mode = 3;
  mode.changed = Region(vopa_abi::Rect{0, 0, 2, 2});
  rig.driver->script(mode);
  rig.request(true);
  ASSERT_EQ(rig.receive(), 1u);
  EXPECT_EQ(rig.last().encodings(), std::vector<std::int32_t>{jorm::enc_zrle});
  const std::vector<std::string> notes = rig.transport->notes();
  EXPECT_NE(std::find(notes.begin(), notes.end(), "desktop_driver_up 3"), notes.end());
}

}  // namespace
