// A view runner fed by our encoder in this process: the encoder captures a
// scripted desktop, its bytes reach the runner as the socket would hand
// them on, the decoder's client messages reach the encoder through the
// stream's transport. The runner must come to "running" and the host's
// frame 0 must show the desktop within the profile's format.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/encoder_settings.h"
#include "drivers/driver_factories.h"
#include "encoder/encoder.h"
#include "ends/loopback_pair.h"
#include "ends/painted_picture.h"
#include "ends/picture_compare.h"
#include "fakes/scripted_desktop_driver.h"
#include "view_fixture.h"
#include "zrle/zrle_frames.h"

namespace {

using shell_test::ViewFixture;

struct stream_row {
  const char* quality;  // asked through the view's node before the stream
  const char* profile;  // what the runner names
  ends_test::channel_tolerance tolerance;
};

void PrintTo(const stream_row& row, std::ostream* os) { *os << row.quality; }

class ViewStream : public ViewFixture, public testing::WithParamInterface<stream_row> {
 protected:
  ~ViewStream() override {
    stop_sharing();
    jorm::set_desktop_driver_factory({});
  }

  // Stops the encoder and cuts it off from the runner, which it holds.
  void stop_sharing() {
    if (encoder) encoder->stop();
    if (sharer) {
      qor_test::wait_until([&] { return sharer->capture().closes() > 0; }, limit);
      sharer->cut();
    }
    encoder.reset();
    sharer.reset();
  }

  // The encoder over a desktop showing the picture, linked to the runner.
  void share(const zrle_test::frame& picture) {
    vopa::refc_obj<jorm_test::scripted_desktop_driver> driver(
        new jorm_test::scripted_desktop_driver(picture.width, picture.height));
    ends_test::paint(driver->frame(), picture);
    jorm::set_desktop_driver_factory(
        [driver](const vopa::executor&) { return vopa::refc_obj<jorm::desktop_driver>(driver); });
    sharer = vopa::refc_obj<ends_test::linked_encoder_transport>(new ends_test::linked_encoder_transport);
    encoder = vopa::refc_obj<jorm::encoder_ifc>(
        new jorm::encoder(vopa::refc_obj<jorm::encoder_ifc::transport>(sharer)));
    const vopa::refc_obj<desktop::sink> viewer = runner_sink;
    sharer->link([viewer](const vopa::netbuf& bytes) { viewer->received(bytes); });
    const vopa::refc_obj<jorm::encoder_ifc> to = encoder;
    stream->forward_to([to](const vopa::netbuf& bytes) { to->received(bytes); });
    encoder->set_settings(jorm::encoder_settings{});
    encoder->start();
  }

  // How the host's newest frame 0 differs from the picture ("" when it
  // shows it), telling the decoder each time that its frames were shown.
  std::string shown_difference(const zrle_test::frame& picture, ends_test::channel_tolerance tolerance) {
    const auto names = program->frame_names();
    if (names.empty()) return "no frame";
    jorm_test::memory_frame* frame = program->frame(names.back());
    if (!frame) return "no frame";
    frame->finish_presents();
    if (frame->width() != picture.width || frame->height() != picture.height) return "frame of another size";
    const int channels[3] = {tolerance.red, tolerance.green, tolerance.blue};
    return ends_test::picture_difference(picture, [&](int x, int y) { return frame->pixel(x, y); }, channels);
  }

  vopa::refc_obj<ends_test::linked_encoder_transport> sharer;
  vopa::refc_obj<jorm::encoder_ifc> encoder;
};

INSTANTIATE_TEST_SUITE_P(Profiles, ViewStream,
                         testing::Values(stream_row{"64k", "best_quality_ZRLE", {7, 3, 7}},
                                         stream_row{"ZRLE_24", "ZRLE_24", {}}),
                         [](const testing::TestParamInfo<stream_row>& info) {
                           return std::string(info.param.profile);
                         });

TEST_P(ViewStream, ShowsTheSharedDesktop) {
  const zrle_test::frame picture = zrle_test::make_frame(zrle_test::frame_kind::mixed, 160, 120);
  make();
  EXPECT_EQ(call("quality", text(GetParam().quality)), "null");
  EXPECT_EQ(value("quality"), std::string("\"") + GetParam().profile + "\"");
  runner_sink->start();
  share(picture);
  EXPECT_TRUE(wait_value("state", "\"running\"")) << value("state");
  EXPECT_EQ(value("width"), "160");
  EXPECT_EQ(value("height"), "120");
  std::string difference;
  EXPECT_TRUE(qor_test::wait_until(
      [&] { return (difference = shown_difference(picture, GetParam().tolerance)).empty(); }, limit))
      << difference;
  const std::string n = std::to_string(runner->number());
  EXPECT_EQ(value("image"), "{\"height\":120,\"id\":0,\"path\":\"" + n + "_0_1\",\"width\":160}");

  // The sharer goes, then the viewer's end of the stream ends the runner
  // and closes the transport.
  stop_sharing();
  end();
  EXPECT_EQ(stream->closes(), 1);
}

}  // namespace
