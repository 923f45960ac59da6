// libvncclient, the reference RFB viewer, views our encoder over loopback
// TCP. Our server offers version 3.9 with a security list and a security
// result, so a 3.8 viewer gets the plain form; such a viewer lists neither
// the back-buffer nor the focus extension, gets ZRLE whatever it listed, and
// must see every picture pixel for pixel, through size and focus changes.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "encoder_server.h"
#include "painted_picture.h"
#include "picture_compare.h"
#include "vnc_viewer.h"

namespace {

using namespace ends_test;
using jorm_test::grab_step;
using jorm_test::scripted_desktop_driver;
using jorm_test::scripted_frame;
using zrle_test::frame;
using zrle_test::frame_kind;

constexpr auto limit = std::chrono::seconds(20);

std::string shown_difference(vnc_viewer& viewer, const frame& picture) {
  if (viewer.width() != picture.width || viewer.height() != picture.height)
    return "the viewer is " + std::to_string(viewer.width()) + "x" + std::to_string(viewer.height());
  return picture_difference(picture, [&](int x, int y) { return viewer.rgb(x, y); });
}

// Runs the viewer until it shows the picture; the difference otherwise.
std::string show(vnc_viewer& viewer, const frame& picture) {
  viewer.run_until([&] { return shown_difference(viewer, picture).empty(); }, limit);
  std::string difference = shown_difference(viewer, picture);
  if (!difference.empty() || viewer.ended()) difference += "\nlibvncclient: " + vnc_viewer::log();
  return difference;
}

struct listing {
  const char* name;
  const char* encodings;  // libvncclient's names
};

void PrintTo(const listing& l, std::ostream* os) { *os << l.encodings; }

class LibvncclientViewsOurEncoder : public testing::TestWithParam<listing> {};

// ZRLE listed; neither ZRLE nor JPG listed (the encoder still sends ZRLE).
INSTANTIATE_TEST_SUITE_P(Listings, LibvncclientViewsOurEncoder,
                         testing::Values(listing{"zrle", "zrle"}, listing{"raw_copyrect", "raw copyrect"}),
                         [](const testing::TestParamInfo<listing>& info) { return std::string(info.param.name); });

TEST_P(LibvncclientViewsOurEncoder, EveryPictureExactly) {
  const frame first = zrle_test::make_frame(frame_kind::mixed, 320, 240);
  const frame second = zrle_test::make_frame(frame_kind::desktop, 320, 240, 7);
  vopa::refc_obj<scripted_desktop_driver> driver(new scripted_desktop_driver(320, 240));
  paint(driver->frame(), first);
  encoder_server server(driver);

  vnc_viewer::settings settings;
  settings.encodings = GetParam().encodings;
  vnc_viewer viewer(server.port(), settings);
  EXPECT_EQ(viewer.major(), 3);
  EXPECT_EQ(viewer.minor(), 8);
  EXPECT_EQ(show(viewer, first), "");

  driver->script(repaint(second));
  EXPECT_EQ(show(viewer, second), "");
}

TEST(LibvncclientViewsOurEncoderThrough, ASizeChange) {
  const frame before = zrle_test::make_frame(frame_kind::desktop, 320, 240);
  const frame after = zrle_test::make_frame(frame_kind::mixed, 256, 300);
  vopa::refc_obj<scripted_desktop_driver> driver(new scripted_desktop_driver(320, 240));
  paint(driver->frame(), before);
  encoder_server server(driver);
  vnc_viewer viewer(server.port());
  ASSERT_EQ(show(viewer, before), "");

  grab_step resize;
  resize.resize = vopa_abi::Size{after.width, after.height};
  resize.paint = [&](scripted_frame& f) { paint(f, after); };
  driver->script(resize);
  EXPECT_EQ(show(viewer, after), "");
}

// Without the focus extension the focus rectangle is counted for nothing;
// the update must stay valid for the viewer.
TEST(LibvncclientViewsOurEncoderThrough, AFocusChange) {
  const frame first = zrle_test::make_frame(frame_kind::desktop, 320, 240);
  const frame second = zrle_test::make_frame(frame_kind::photo, 320, 240);
  vopa::refc_obj<scripted_desktop_driver> driver(new scripted_desktop_driver(320, 240));
  paint(driver->frame(), first);
  encoder_server server(driver);
  vnc_viewer viewer(server.port());
  ASSERT_EQ(show(viewer, first), "");

  grab_step focus = repaint(second);
  focus.focus = vopa_abi::Rect{10, 20, 100, 80};
  driver->script(focus);
  EXPECT_EQ(show(viewer, second), "");
  // The stream is still alive: one more picture gets through.
  driver->script(repaint(first));
  EXPECT_EQ(show(viewer, first), "");
}

// Noise does not compress: its ZRLE rectangle outgrows what one update may
// carry, is cut, and the rest follows in later updates, each of which the
// viewer must be able to count.
TEST(LibvncclientViewsOurEncoderThrough, ACutZrleUpdate) {
  frame noise{1600, 1000, std::vector<std::uint32_t>(1600u * 1000u)};
  std::mt19937 random(17);
  for (std::uint32_t& p : noise.pixels) p = random() & 0xFFFFFF;
  vopa::refc_obj<scripted_desktop_driver> driver(new scripted_desktop_driver(noise.width, noise.height));
  paint(driver->frame(), noise);
  encoder_server server(driver);
  vnc_viewer viewer(server.port());
  EXPECT_EQ(show(viewer, noise), "");
}

}  // namespace
