// The snapshot of the current frame 0 as PNG, read back with Qt's own
// image reader.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <cstdint>
#include <string>

#include "plugin_abi/refc_obj.h"
#include "support/test_files.h"
#include "tools/console/frames/frame_registry.h"
#include "tools/console/frames/frame_snapshot.h"

namespace {

// The registry is shared by the tests of the process, so it is emptied before and after each one.
// The second test depends on this: it expects a failure while no frame exists, and a frame left by
// the first would break that.
class FrameSnapshot : public testing::Test {
 protected:
  FrameSnapshot() { console_frames::clear(); }
  ~FrameSnapshot() override { console_frames::clear(); }
};

TEST_F(FrameSnapshot, WritesThePresentedFramePixelForPixel) {
  vopa_abi::refc_obj<vopa_abi::image_frame_ifc> frame(console_frames::allocate("1_0_1", {5, 3}, nullptr));
  // Each pixel gets its own colour, red from x and green from y, so swapped axes, swapped channels
  // or a shifted row show up. Pixel (4, 2) is 0xffa0b411: 4 * 40 is 0xa0 and 2 * 90 is 0xb4, both
  // within a byte.
  for (std::int32_t y = 0; y < 3; ++y)
    for (std::int32_t x = 0; x < 5; ++x)
      frame->fill_rect({x, y, 1, 1}, 0xff000000u | static_cast<std::uint32_t>(x * 40) << 16 |
                                         static_cast<std::uint32_t>(y * 90) << 8 | 0x11u);
  // Drawn after the present: not in the snapshot.
  frame->present(nullptr);
  frame->fill_rect({0, 0, 1, 1}, 0xffffffff);

  const qor_test::temp_folder folder;
  const std::string path = folder.file("shown.png");
  ASSERT_TRUE(console_frames::snapshot(path));
  QImage read;
  ASSERT_TRUE(read.load(QString::fromStdString(path), "png"));
  ASSERT_EQ(read.width(), 5);
  ASSERT_EQ(read.height(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(read.pixel(x, y), 0xff000000u | static_cast<std::uint32_t>(x * 40) << 16 |
                                      static_cast<std::uint32_t>(y * 90) << 8 | 0x11u)
          << x << "," << y;
}

TEST_F(FrameSnapshot, FailsWithoutAFrameOrAWritableFile) {
  const qor_test::temp_folder folder;
  // The folder is writable here, so the missing frame is what makes this fail.
  EXPECT_FALSE(console_frames::snapshot(folder.file("none.png")));
  vopa_abi::refc_obj<vopa_abi::image_frame_ifc> frame(console_frames::allocate("1_0_1", {2, 2}, nullptr));
  // With a frame presented, the next failure can only come from the path, whose folders do not
  // exist.
  frame->present(nullptr);
  EXPECT_FALSE(console_frames::snapshot(folder.file("no/such/folder/x.png")));
}

}  // namespace
