// The peers' fixtures on their own, read by libvncclient, the reference
// viewer, pixel for pixel: TigerVNC's Xvnc showing the picture an X client
// drew, and the recorded ZRLE session that the decoder's rows and benchmark
// replay. When these fail, the rows that rest on them cannot be trusted.
#include <gtest/gtest.h>

#include "picture_compare.h"
#include "recording_server.h"
#include "vnc_viewer.h"
#include "x_picture.h"
#include "xvnc_server.h"
#include "zrle_recording.h"

namespace {

using namespace ends_test;

TEST(XvncFixture, LibvncclientSeesThePictureTheXClientDrew) {
  const zrle_test::frame picture = zrle_test::make_frame(zrle_test::frame_kind::mixed, 320, 240);
  xvnc_server server(picture.width, picture.height);
  const x_picture drawn(server.display(), picture);

  vnc_viewer viewer(server.port());
  ASSERT_EQ(viewer.width(), picture.width);
  ASSERT_EQ(viewer.height(), picture.height);
  const auto shown = [&](int x, int y) { return viewer.rgb(x, y); };
  const bool same = viewer.run_until([&] { return picture_difference(picture, shown).empty(); },
                                     std::chrono::seconds(20));
  EXPECT_TRUE(same) << picture_difference(picture, shown) << "\nviewer: " << vnc_viewer::log()
                    << "\nXvnc: " << server.log();
  EXPECT_FALSE(viewer.ended()) << vnc_viewer::log();
}

TEST(RecordedSession, LibvncclientDrawsEveryFrame) {
  using zrle_test::frame_kind;
  const zrle_test::frame desktop = zrle_test::make_frame(frame_kind::desktop, 200, 130);
  const zrle_test::frame photo = zrle_test::make_frame(frame_kind::photo, 200, 130);
  const zrle_recording recording = record_zrle_session({&desktop, &photo});
  recording_server server(recording.bytes);

  vnc_viewer::settings settings;
  settings.red_high = true;
  vnc_viewer viewer(server.port(), settings);
  ASSERT_TRUE(viewer.run_until([&] { return viewer.updates() == 1; }, std::chrono::seconds(20)))
      << vnc_viewer::log();
  const auto shown = [&](int x, int y) { return viewer.rgb(x, y); };
  EXPECT_EQ(picture_difference(desktop, shown), "");
  ASSERT_TRUE(viewer.run_until([&] { return viewer.updates() == 2; }, std::chrono::seconds(20)))
      << vnc_viewer::log();
  EXPECT_EQ(picture_difference(photo, shown), "");
}

}  // namespace
