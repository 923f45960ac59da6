// The independent peers' fixture on its own: TigerVNC's Xvnc showing the
// picture an X client drew, read by libvncclient, the reference viewer,
// pixel for pixel. When this fails, the rows that put our ends against these
// peers cannot be trusted either.
#include <gtest/gtest.h>

#include "picture_compare.h"
#include "vnc_viewer.h"
#include "x_picture.h"
#include "xvnc_server.h"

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

}  // namespace
