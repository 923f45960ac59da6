/*
 * Drives the encoder's update pass from the viewer's side and checks the bytes it sends by
 * decoding them into a picture and comparing that with the driver's frame. A grab_step is scripted
 * before the request or clock step whose grab is to use it; receive() then decodes what was sent
 * and returns the number of updates, and last() gives the newest. The first full request usually
 * clears the opening news and the whole screen out of the way, so that later checks see only what
 * the script caused. Time moves only when a test advances the clock or a scripted paint does, so
 * delays can be checked to the millisecond.
 */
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

// JPG is left out, so changed pixels go to such a viewer as ZRLE.
const std::vector<std::int32_t> all_extensions = {
    jorm::enc_zrle,          jorm::enc_copy_rect,     jorm::enc_back_buffer,    jorm::enc_update_options,
    jorm::enc_pixel_format,  jorm::enc_unicode_keys,  jorm::enc_desktop_size,   jorm::enc_focus_rect,
    jorm::enc_cursor,        jorm::enc_cursor_pos};

// The place of an encoding in an update.
int rank(std::int32_t e) {
  // CopyRect ranks before pixel data because it reads what the viewer already shows: new pixels
  // written first could overwrite its source. Encodings that share rank 8 may be mixed in any
  // order.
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
  // -1 lies below every rank, so any kind may come first. Equal ranks pass, as one kind can need
  // several rectangles, but ZRLE (8) followed by CopyRect (7) fails.
  int last = -1;
  for (std::size_t i = 0; i < u.rects.size(); ++i) {
    const seen_rect& r = u.rects[i];
    if (r.encoding == jorm::enc_back_buffer) {
      if (r.rect.height == 0) EXPECT_EQ(i + 1, u.rects.size()) << "a closing BackBuffer ends the update";
      // Once a BackBuffer rectangle has been seen, only pixel data or another BackBuffer may
      // follow; any news or CopyRect ranks below 8 and fails.
      last = 8;
      continue;
    }
    EXPECT_GE(rank(r.encoding), last) << "rectangle " << i << " encoding " << r.encoding;
    last = rank(r.encoding);
  }
  EXPECT_EQ(static_cast<std::size_t>(u.count), u.rects.size()) << "the count is what was written";
}

// Builds a solid, fully opaque cursor. Its hotspot is 1,1, so with the pointer at 20,20 the top
// left pixel lands on 19,19; the pixel checks in the tests depend on this offset.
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
  // The mask has one bit per pixel and each row is padded to whole bytes: a width of 4 gives (4 +
  // 7) / 8 = 1 byte. All bits are set, so the whole rectangle is drawn.
  c.mask.resize(std::uint64_t((w + 7) / 8) * h);
  std::memset(c.mask.data(), 0xFF, c.mask.size());
  return c;
}

// Red grows with x and green with y, which gives a picture of many colours that the encoder sends
// as JPG when the level allows it. At x = 80 of 160, red is 80 * 255 / 160 = 127.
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
  // Four entries are copied out below, and a fifth has to exist because the picture itself follows
  // the news.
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
  // The pointer message sent further down names the same point: 0x32 is 50 and 0x28 is 40. Its
  // string is built with an explicit length because it contains zero bytes.
  step.pointer = vopa_abi::Point{50, 40};
  step.paint = [](jorm_test::scripted_frame& f) {
    // The copy's destination shows its source, moved 16 to the right.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) f.at(40 + x, 60 + y) = f.at(24 + x, 60 + y);
    f.fill({0, 0, 20, 10}, 0xABCDEF);
  };
  // The region names the destination, and the delta leads there from the source: columns 24 to 39
  // move to 40 to 55. The rows reach 75, which is why this rig is 80 high.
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
  // The order check alone would accept an update with a kind missing, so the presence of each is
  // checked separately.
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
  // The request stays pending over the failure: no new one is sent, and the second grab answers
  // the first request.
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
  // Zero has to be set explicitly. A step that leaves this field alone grabs normally, while 0 is
  // a failure with no retry.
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
  // This request finds nothing to report and stays open. It is the one answered by the change
  // scripted below, with no further request from the viewer.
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
  // The script is picked up by the next poll, 50 ms on, not at the moment it is set.
  rig.advance(50);
  ASSERT_EQ(rig.receive(), 1u);
  EXPECT_EQ(rig.last().encodings(), std::vector<std::int32_t>{jorm::enc_zrle});
  EXPECT_TRUE(rig.shows_frame());
  // With no request open, polling has to stop; a delayed task left here would go on grabbing for
  // nobody.
  EXPECT_EQ(rig.delayed(), 0u) << "a sent update waits for the next request";
}

TEST(EncoderUpdate, DesktopSizeOnASizeChangeThenTheWholeNewScreen) {
  update_rig rig({false, {jorm::enc_zrle, jorm::enc_desktop_size}});
  rig.request(false);
  ASSERT_EQ(rig.receive(), 1u);
  EXPECT_EQ(rig.last().rects.front().encoding, jorm::enc_desktop_size);

  grab_step resize;
  // The step names no changed region, so the full match at the end shows that a new size by itself
  // makes the whole screen due.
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
  // The list is compared exactly: the focus rectangle changed in the same grab but must not be
  // sent to a viewer that did not list it.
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
  // Noise does not compress: a rectangle of it this large passes the 4 MiB
  // a rectangle may carry, so it goes a few bands at a time, and the
  // changed rectangles after it wait. The count says what was written.
  const int w = 1400, h = 1100;
  // Random 24-bit colours need about 3 bytes a pixel. The 1000 rows changed later come to 1400 *
  // 1000 * 3 = 4,200,000 bytes, just over 4 MiB (4,194,304), so a smaller size would no longer
  // force the cut.
  update_rig rig({false, {jorm::enc_zrle}}, w, h);
  // The fixed seed repeats the same noise in each run. The lambda holds the generator by
  // reference, so the second painting continues the sequence and really changes the pixels.
  std::mt19937 noise(7);
  auto paint_noise = [&noise](jorm_test::scripted_frame& f, int rows) {
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < f.width; ++x) f.at(x, y) = noise() & 0xFFFFFF;
  };
  paint_noise(rig.driver->frame(), h);
  rig.request(false);
  // The comma expression decodes what has arrived before testing the picture, and a new request
  // goes out only while something is missing. The loop therefore ends with no request open that
  // could use up the step scripted next.
  for (int i = 0; i < 6 && (rig.receive(), !rig.shows_frame()); ++i) rig.request(true);
  ASSERT_TRUE(rig.shows_frame());

  grab_step two;
  two.paint = [&](jorm_test::scripted_frame& f) {
    paint_noise(f, 1000);
    f.fill({0, 1040, 100, 20}, 0x00FF00);
  };
  // Rows 1000 to 1039 stay unchanged, which keeps the two areas apart as separate rectangles. The
  // small one is the part that has to wait.
  two.changed = Region(vopa_abi::Rect{0, 0, w, 1000});
  two.changed.add_rect({0, 1040, 100, 20});
  rig.driver->script(two);
  rig.request(true);
  ASSERT_EQ(rig.receive(), 1u);
  const seen_update& cut = rig.last();
  expect_order(cut);
  ASSERT_EQ(cut.rects.size(), 1u) << "the cut rectangle ends the changed ones";
  EXPECT_LT(cut.rects[0].rect.height, 1000);
  // Nothing more is scripted, so the rest of the cut rectangle and the small one can only come
  // from what the encoder remembers as unsent.
  for (int i = 0; i < 6 && !rig.shows_frame(); ++i) {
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
  // 40 steps of 50 ms make 2000 ms: 1200 ms until the refresh begins, and 16 more passes for the
  // bands.
  for (int i = 0; i < 40 && !rig.shows_frame(); ++i) {
    rig.advance(50);
    // A pass that sent nothing leaves the request open, so a new one is needed only after an
    // update.
    if (rig.receive() == 0) continue;
    ++updates;
    const seen_update& u = rig.last();
    expect_order(u);
    ASSERT_EQ(u.rects.front().encoding, jorm::enc_back_buffer);
    EXPECT_EQ(u.rects.back().encoding, jorm::enc_back_buffer);
    // The screen is 200 high, so a lower ZRLE rectangle is a piece of the area, not all of it.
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
  // Exactly one rectangle is allowed: a moved pointer must not bring the cursor image or any
  // pixels with it. The position travels in the rectangle's left and top.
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
  // This is a reference into the view, so the checks after the next receive() read the updated
  // picture.
  const view_frame& v = rig.view().frames[0];
  // The 4x4 cursor covers columns and rows 19 to 22, and a row of the picture is 64 pixels, hence
  // 19 * 64 + 19. The pixel at 30,30 lies outside and keeps the background.
  EXPECT_EQ(v.pixels[std::size_t(19) * 64 + 19], 0xFF00FFu) << "the cursor from its hotspot on";
  EXPECT_EQ(v.pixels[std::size_t(30) * 64 + 30], 0x101010u);

  // Moving it away restores the picture under it.
  grab_step away;
  // Only the pointer is given: the cursor image from the step before stays in force, and the
  // encoder has to find both the old and the new place itself. The new top left pixel is 49,39.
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
  // The first update opens with the desktop size although this viewer did not list it, so the
  // picture's encoding is the second entry.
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
  // The changed area gives the encoder an update to send. Without one, the test could not tell
  // withheld options from an update that never came.
  mode.changed = Region(vopa_abi::Rect{0, 0, 2, 2});
  rig.driver->script(mode);
  rig.request(true);
  ASSERT_EQ(rig.receive(), 1u);
  EXPECT_EQ(rig.last().encodings(), std::vector<std::int32_t>{jorm::enc_zrle});
  const std::vector<std::string> notes = rig.transport->notes();
  EXPECT_NE(std::find(notes.begin(), notes.end(), "desktop_driver_up 3"), notes.end());
}

}  // namespace

namespace {

using namespace upd_test;
using jorm::Region;
using jorm_test::grab_step;

TEST(EncoderUpdate, FiveSlowGrabsInARowAreReportedToTheDriver) {
  update_rig rig;
  rig.request(false);
  ASSERT_EQ(rig.receive(), 1u);
  rig.request(true);  // pending from here on; every poll grabs
  auto calls_of = [&](const char* what) {
    const std::vector<std::string> calls = rig.driver->calls();
    return std::count(calls.begin(), calls.end(), what);
  };
  // Each scripted grab takes 150 ms of the clock; a fast one between
  // starts the count again.
  auto slow = [&] {
    grab_step s;
    // The clock moves inside the grab, so the encoder measures 150 ms for it without any real
    // waiting.
    s.paint = [](jorm_test::scripted_frame&) { g_now += 150; };
    rig.driver->script(s);
    // Each clock step must cause exactly one grab, or the counts below would not match the calls.
    // A failing ASSERT here leaves only the lambda, not the whole test.
    const int before = rig.driver->grabs();
    rig.advance(50);
    ASSERT_EQ(rig.driver->grabs(), before + 1);
  };
  // Four slow grabs, a fast one and four more make eight slow ones but no five in a row, so
  // nothing is reported. The next is the fifth since the fast one and is reported; the sixth adds
  // no second report.
  for (int i = 0; i < 4; ++i) slow();
  rig.advance(50);  // fast
  for (int i = 0; i < 4; ++i) slow();
  EXPECT_EQ(calls_of("grab_is_slow"), 0);
  slow();
  EXPECT_EQ(calls_of("grab_is_slow"), 1);
  slow();
  EXPECT_EQ(calls_of("grab_is_slow"), 1) << "only the fifth in a row";
}

TEST(EncoderUpdate, ClipboardTextGoesAheadOfTheUpdateInLatin1ForAPlainViewer) {
  update_rig rig;
  jorm::encoder_settings s;
  // The setting has to be applied by run() before the grab that finds the text.
  s.clipboard_notify = true;
  rig.enc->set_settings(s);
  rig.run();
  grab_step clip;
  // The literal is split before the last letter because a hex escape takes in every hex digit that
  // follows, and "e" is one. The two UTF-8 pairs C3 BC and C3 9F become the single bytes FC and DF
  // in Latin-1.
  clip.clipboard = std::string("Gr\xC3\xBC\xC3\x9F" "e");
  clip.changed = Region(vopa_abi::Rect{0, 0, 4, 4});
  rig.driver->script(clip);
  rig.request(false);
  // The bytes are only looked at here, so that receive() can still decode them.
  const std::string bytes = rig.transport->peek();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes[0], '\x03') << "the cut text comes first";
  ASSERT_EQ(rig.receive(), 1u);
  ASSERT_EQ(rig.view().cut_texts.size(), 1u);
  EXPECT_EQ(rig.view().cut_texts[0], std::string("Gr\xFC\xDF" "e"));
}

TEST(EncoderUpdate, ColourMappedViewerGetsItsMapAheadOfTheUpdate) {
  update_rig rig;
  jorm::pixel_format f;
  f.bpp = 8;
  f.depth = 8;
  // Without true colour, pixels are indexes into a map, so the maxima and shifts carry no meaning
  // and are set to 0. The derived values are computed last because they depend on the fields
  // above.
  f.true_colour = false;
  f.red_max = f.green_max = f.blue_max = 0;
  f.red_shift = f.green_shift = f.blue_shift = 0;
  f.compute_derived();
  jorm::stream_out_nb out;
  // This is the client's SetPixelFormat message: type 0, three padding bytes, then the format.
  out.write_u8(0);
  out.pad(3);
  jorm::write_pixel_format(out, f);
  rig.send_stream(out);
  // The decoding side has to switch to the same format, or it would read the 8-bit pixels at the
  // wrong size.
  rig.view().format = f;
  rig.request(false);
  const std::string bytes = rig.transport->peek();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes[0], '\x01');
  ASSERT_EQ(rig.receive(), 1u);
  EXPECT_EQ(rig.view().colour_maps, 1);
  expect_order(rig.last());
}

}  // namespace

namespace {

using namespace upd_test;
using jorm::Region;
using jorm_test::grab_step;

TEST(EncoderUpdate, ClearEncodersResetsTheDeflaterAndSaysSo) {
  update_rig rig({false, {jorm::enc_zrle, jorm::enc_update_options}});
  paint_gradient(rig.driver->frame());
  rig.request(false);
  ASSERT_EQ(rig.receive(), 1u);
  ASSERT_FALSE(rig.view().options.empty());
  EXPECT_TRUE(rig.view().options[0] & 2) << "a new deflater is announced in the first update";
  const std::size_t first_options = rig.view().options.size();

  // Without news the word stays 0 and no options go out.
  grab_step change;
  change.paint = [](jorm_test::scripted_frame& f) { f.fill({3, 3, 9, 9}, 0x445566); };
  change.changed = Region(vopa_abi::Rect{3, 3, 9, 9});
  rig.driver->script(change);
  rig.request(true);
  ASSERT_EQ(rig.receive(), 1u);
  EXPECT_EQ(rig.view().options.size(), first_options);

  // The viewer asks for a reset: the update says so before its ZRLE data,
  // which a fresh inflater reads.
  rig.request(false, {0, 0, -1, -1}, 0, false, true);
  ASSERT_EQ(rig.receive(), 1u);
  // Exactly one more options word is expected. It has to come first in the update, since the
  // viewer must replace its inflater before it reads any ZRLE data.
  ASSERT_EQ(rig.view().options.size(), first_options + 1);
  EXPECT_TRUE(rig.view().options.back() & 2);
  EXPECT_EQ(rig.last().rects.front().encoding, jorm::enc_update_options);
  EXPECT_TRUE(rig.shows_frame());
}

struct none_case {
  const char* name;
  grab_step step;
  std::int32_t encoding;
};

class EncoderNone : public ::testing::TestWithParam<none_case> {};

// A focus rectangle or cursor that went away travels as an empty one, never
// as a size of 65535.
TEST_P(EncoderNone, GoesAsAnEmptyRectangle) {
  update_rig rig({false, all_extensions});
  grab_step some;
  // The focus and cursor have to reach the viewer first; if they had never existed, their absence
  // would be no change and nothing would be sent.
  some.focus = vopa_abi::Rect{1, 1, 10, 10};
  some.cursor = cursor_of(4, 4, 0xFFFFFF);
  rig.driver->script(some);
  rig.request(false);
  ASSERT_EQ(rig.receive(), 1u);
  rig.driver->script(GetParam().step);
  rig.request(true);
  ASSERT_EQ(rig.receive(), 1u);
  expect_order(rig.last());
  const std::vector<std::int32_t> e = rig.last().encodings();
  const auto it = std::find(e.begin(), e.end(), GetParam().encoding);
  ASSERT_NE(it, e.end());
  const seen_rect& r = rig.last().rects[std::size_t(it - e.begin())];
  EXPECT_EQ(r.rect.width, 0);
  EXPECT_EQ(r.rect.height, 0);
}

grab_step no_focus() {
  grab_step s;
  // A size of -1 stands for no focus. Written unchanged into an unsigned 16-bit field it would
  // read as 65535, which is what the zero checks rule out.
  s.focus = vopa_abi::Rect{0, 0, -1, -1};
  return s;
}
grab_step no_cursor() {
  grab_step s;
  // An empty record is set on purpose: it says the cursor is gone, while a step without a cursor
  // keeps the last one.
  s.cursor = jorm::cursor_record{};
  return s;
}

INSTANTIATE_TEST_SUITE_P(Cases, EncoderNone,
                         ::testing::Values(none_case{"focus", no_focus(), jorm::enc_focus_rect},
                                           none_case{"cursor", no_cursor(), jorm::enc_cursor}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using namespace upd_test;
using jorm_test::grab_step;

TEST(EncoderUpdate, CursorDrawnIntoThePictureSurvivesTheCopyFromFrame1) {
  update_rig rig({false, {jorm::enc_jpg, jorm::enc_zrle, jorm::enc_back_buffer}}, 160, 200);
  paint_gradient(rig.driver->frame());
  grab_step cursor;
  cursor.cursor = cursor_of(4, 4, 0xFF00FF);
  // With the hotspot at 1,1 the cursor covers 20 to 23 both ways, so the pixel at 21,21 is inside
  // it.
  cursor.pointer = vopa_abi::Point{21, 21};
  rig.driver->script(cursor);
  rig.request(false, {0, 0, -1, -1}, 1);
  ASSERT_EQ(rig.receive(), 1u);
  const view_frame& v = rig.view().frames[0];
  ASSERT_EQ(v.pixels[std::size_t(21) * 160 + 21], 0xFF00FFu);

  // The lossy picture is refreshed through frame 1 and copied back over
  // the drawn cursor; the cursor comes back with the next update.
  for (int i = 0; i < 60 && rig.view().back_buffer_areas.empty(); ++i) {
    rig.request(true, {0, 0, -1, -1}, 1);
    rig.advance(50);
    rig.receive();
  }
  ASSERT_FALSE(rig.view().back_buffer_areas.empty());
  // The copy from frame 1 may have wiped the cursor or the same update may have redrawn it; both
  // are accepted. If it is missing, one more pass has to bring it back.
  if (v.pixels[std::size_t(21) * 160 + 21] != 0xFF00FFu) {
    rig.request(true, {0, 0, -1, -1}, 1);
    rig.advance(50);
    rig.receive();
  }
  EXPECT_EQ(v.pixels[std::size_t(21) * 160 + 21], 0xFF00FFu);
  // A pixel far from the cursor must match the source exactly, which shows that the refresh
  // replaced the JPG picture there.
  EXPECT_EQ(v.pixels[std::size_t(100) * 160 + 100], rig.driver->frame().at(100, 100));
}

}  // namespace
