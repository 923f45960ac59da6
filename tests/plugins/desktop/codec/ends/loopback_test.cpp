// Our decoder viewing our encoder in this process, over the scripted desktop
// driver: every quality profile must show what the sharer's frame holds, as
// exactly as its pixel format allows, picture after picture, whatever sizes
// the bytes arrive in; the JPEG profiles come close at once and, where the
// sharer refreshes lossy areas, exact once those have been still long
// enough (the clock is moved on, not waited out).
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <set>
#include <string>

#include "loopback_pair.h"
#include "painted_picture.h"
#include "shifted_clock.h"

namespace {

using namespace ends_test;
using jorm_test::grab_step;
using jorm_test::scripted_desktop_driver;
using jorm_test::scripted_frame;
using zrle_test::frame;
using zrle_test::frame_kind;

vopa::refc_obj<scripted_desktop_driver> driver_showing(const frame& picture) {
  vopa::refc_obj<scripted_desktop_driver> driver(new scripted_desktop_driver(picture.width, picture.height));
  paint(driver->frame(), picture);
  return driver;
}

// What a 5-6-5 format keeps: red and blue lose 3 bits, green 2.
constexpr channel_tolerance rgb565{7, 3, 7};
// The 6 x 6 x 6 colour cube of the colour-mapped profiles: levels 51 apart,
// a colour goes to the nearest.
constexpr channel_tolerance colour_cube{26, 26, 26};

struct exact_profile {
  const char* profile;
  channel_tolerance tolerance;
};

void PrintTo(const exact_profile& p, std::ostream* os) { *os << p.profile; }

class LoopbackProfile : public testing::TestWithParam<exact_profile> {};

INSTANTIATE_TEST_SUITE_P(Profiles, LoopbackProfile,
                         testing::Values(exact_profile{"ZRLE_24", {}}, exact_profile{"ZRLE_16", rgb565},
                                         exact_profile{"best_quality_ZRLE", rgb565},
                                         exact_profile{"high_speed", colour_cube}),
                         [](const testing::TestParamInfo<exact_profile>& info) {
                           return std::string(info.param.profile);
                         });

TEST_P(LoopbackProfile, ShowsEveryPictureWithinItsFormat) {
  const frame first = zrle_test::make_frame(frame_kind::mixed, 320, 240);
  const frame second = zrle_test::make_frame(frame_kind::desktop, 320, 240, 11);
  loopback_pair pair(driver_showing(first), {GetParam().profile, {}, {}});
  EXPECT_EQ(pair.wait_for(first, GetParam().tolerance), "");
  pair.driver().script(repaint(second));
  EXPECT_EQ(pair.wait_for(second, GetParam().tolerance), "");
  EXPECT_EQ(pair.viewer().closes(), 0);
}

// Pieces of odd sizes both ways split every message somewhere.
TEST(Loopback, PiecesOfOddSizesChangeNothing) {
  const frame first = zrle_test::make_frame(frame_kind::photo, 200, 150);
  const frame second = zrle_test::make_frame(frame_kind::mixed, 200, 150, 3);
  loopback_pair pair(driver_showing(first), {"ZRLE_24", {1, 2, 3, 5, 8, 13, 1021}, {1, 3, 7}});
  EXPECT_EQ(pair.wait_for(first), "");
  pair.driver().script(repaint(second));
  EXPECT_EQ(pair.wait_for(second), "");
}

TEST(Loopback, ASizeChangeReachesTheViewer) {
  const frame before = zrle_test::make_frame(frame_kind::desktop, 320, 240);
  const frame after = zrle_test::make_frame(frame_kind::mixed, 200, 260);
  loopback_pair pair(driver_showing(before), {});
  ASSERT_EQ(pair.wait_for(before), "");
  grab_step resize;
  resize.resize = vopa_abi::Size{after.width, after.height};
  resize.paint = [&](scripted_frame& f) { paint(f, after); };
  pair.driver().script(resize);
  EXPECT_EQ(pair.wait_for(after), "");
}

struct jpeg_profile {
  const char* profile;
  channel_tolerance exact;  // what the lossless refresh keeps
  bool refreshed;           // the sharer refreshes its lossy areas ("Triple")
};

void PrintTo(const jpeg_profile& p, std::ostream* os) { *os << p.profile; }

class LoopbackJpeg : public testing::TestWithParam<jpeg_profile> {};

INSTANTIATE_TEST_SUITE_P(Profiles, LoopbackJpeg,
                         testing::Values(jpeg_profile{"JORM_24_low", {}, true},
                                         jpeg_profile{"JORM_24_lowest", {}, true},
                                         jpeg_profile{"JORM_16_low", rgb565, true},
                                         jpeg_profile{"best_quality", rgb565, true},
                                         jpeg_profile{"JORM_24_low_lossy", {}, false}),
                         [](const testing::TestParamInfo<jpeg_profile>& info) {
                           return std::string(info.param.profile);
                         });

TEST_P(LoopbackJpeg, CloseAtOnceThenExactAfterTheRefresh) {
  shifted_clock moved_clock;
  const frame picture = zrle_test::make_frame(frame_kind::photo, 320, 240);
  loopback_pair pair(driver_showing(picture), {GetParam().profile, {}, {}});
  double psnr = 0;
  ASSERT_TRUE(pair.run_until([&] { return (psnr = pair.shown_psnr(picture)) >= 30; }))
      << "PSNR " << psnr << " dB";
  EXPECT_LT(psnr, 99) << "no JPG rectangle arrived";
  if (!GetParam().refreshed) return;
  // Still for longer than the sharer waits before it refreshes lossy areas.
  moved_clock.advance(1300);
  EXPECT_EQ(pair.wait_for(picture, GetParam().exact), "");
  EXPECT_NE(pair.viewer().frame(1), nullptr) << "the refresh did not go through the back buffer";
}

// A viewer that lists neither the back buffer (123) nor the focus rectangle
// (-207): every update must stay countable for it, also when a rectangle is
// counted but not sent or sent only in part.
const std::set<std::int32_t> plain_viewer{123, -207};

TEST(LoopbackWithoutExtensions, AFocusChangeKeepsTheStream) {
  const frame first = zrle_test::make_frame(frame_kind::desktop, 320, 240);
  const frame second = zrle_test::make_frame(frame_kind::photo, 320, 240);
  loopback_pair pair(driver_showing(first), {"ZRLE_24", {}, {}, plain_viewer});
  ASSERT_EQ(pair.wait_for(first), "");
  grab_step focus = repaint(second);
  focus.focus = vopa_abi::Rect{10, 20, 100, 80};
  pair.driver().script(focus);
  EXPECT_EQ(pair.wait_for(second), "");
  pair.driver().script(repaint(first));
  EXPECT_EQ(pair.wait_for(first), "");
  EXPECT_EQ(pair.viewer().closes(), 0);
}

// Noise does not compress: one ZRLE rectangle of it outgrows what an update
// may carry and is cut, the rest following in later updates.
TEST(LoopbackWithoutExtensions, ACutZrleUpdateKeepsTheStream) {
  frame noise{1600, 1000, std::vector<std::uint32_t>(1600u * 1000u)};
  std::mt19937 random(17);
  for (std::uint32_t& p : noise.pixels) p = random() & 0xFFFFFF;
  loopback_pair pair(driver_showing(noise), {"ZRLE_24", {}, {}, plain_viewer});
  EXPECT_EQ(pair.wait_for(noise), "");
  EXPECT_EQ(pair.viewer().closes(), 0);
}

TEST(LoopbackWithoutExtensions, AJpegProfileFirstThenTheRefresh) {
  shifted_clock moved_clock;
  const frame picture = zrle_test::make_frame(frame_kind::photo, 320, 240);
  loopback_pair pair(driver_showing(picture), {"JORM_24_low", {}, {}, plain_viewer});
  double psnr = 0;
  ASSERT_TRUE(pair.run_until([&] { return (psnr = pair.shown_psnr(picture)) >= 30; }))
      << "PSNR " << psnr << " dB";
  EXPECT_LT(psnr, 99) << "no JPG rectangle arrived";
  moved_clock.advance(1300);
  EXPECT_EQ(pair.wait_for(picture), "");
  EXPECT_EQ(pair.viewer().closes(), 0);
}

}  // namespace
