// A recorded sharer's half of a session, replayed into a fresh decoder one
// byte at a time, must give the same states, the same client messages and
// the same pictures as the same bytes given whole: every message may be cut
// anywhere, and a cut message is read again from its start. The decoder runs
// on an executor the test drives, so each piece is handled before the next
// arrives, and the clock stands still, so no paced request joins in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "fakes/capture_transport.h"
#include "fakes/split_pipe.h"
#include "loopback_pair.h"
#include "runtime/manual_executor.h"
#include "shifted_clock.h"
#include "support/held_clock.h"
#include "zrle_recording.h"

namespace {

using namespace ends_test;
using jorm_test::grab_step;
using jorm_test::scripted_desktop_driver;
using jorm_test::scripted_frame;
using zrle_test::frame;
using zrle_test::frame_kind;

// What a decoder made of a replay.
struct replay_result {
  std::vector<std::int32_t> states;
  std::string sent;
  std::vector<std::uint32_t> pixels;  // frame 0
  int presents = 0;
  std::size_t allocations = 0;
  int closes = 0;
};

replay_result replay(const std::string& server_half, const std::string& profile,
                     std::vector<std::size_t> pieces) {
  const qor_test::held_clock still{1000000};
  vopa_test::manual_executor executor;
  vopa::refc_obj<jorm_test::capture_transport> transport(new jorm_test::capture_transport);
  replay_result result;
  {
    vopa::refc_obj<jorm::decoder> decoder(
        new jorm::decoder(vopa::refc_obj<jorm::decoder::transport>(transport), executor.as_executor()));
    decoder->post_pixel_request(profile);
    executor.execute_tasks();
    jorm_test::split_pipe pipe(
        [&](const vopa::netbuf& piece) {
          decoder->received(piece);
          executor.execute_tasks();
        },
        std::move(pieces));
    pipe.send(server_half);
    if (jorm_test::memory_frame* shown = transport->frame(0)) {
      result.pixels = shown->pixels();
      result.presents = shown->presents();
    }
    decoder->stop();
    executor.execute_tasks();
  }
  result.states = transport->states();
  result.sent = transport->sent();
  result.allocations = transport->allocations().size();
  result.closes = transport->closes();
  return result;
}

void expect_same_replays(const std::string& server_half, const std::string& profile) {
  const replay_result whole = replay(server_half, profile, {});
  const replay_result bytewise = replay(server_half, profile, jorm_test::split_pipe::byte_by_byte());
  EXPECT_EQ(bytewise.states, whole.states);
  EXPECT_EQ(bytewise.sent, whole.sent);
  EXPECT_EQ(bytewise.pixels, whole.pixels);
  EXPECT_EQ(bytewise.presents, whole.presents);
  EXPECT_EQ(bytewise.allocations, whole.allocations);
  // Both reached normal operation and read updates, and only the stop
  // closed the stream.
  EXPECT_NE(std::find(whole.states.begin(), whole.states.end(), 5), whole.states.end());
  EXPECT_GT(whole.presents, 0);
  EXPECT_EQ(whole.closes, 1);
}

TEST(RecordedSession, LibvncserversZrleSessionByteByByte) {
  const frame first = zrle_test::make_frame(frame_kind::mixed, 160, 120);
  const frame second = zrle_test::make_frame(frame_kind::photo, 160, 120);
  const zrle_recording recording = record_zrle_session({&first, &second});
  expect_same_replays(recording.bytes, "ZRLE_24");
  // And the replay is the picture, not just equal nonsense.
  const replay_result whole = replay(recording.bytes, "ZRLE_24", {});
  ASSERT_EQ(whole.pixels.size(), second.pixels.size());
  for (std::size_t i = 0; i < whole.pixels.size(); ++i)
    ASSERT_EQ(whole.pixels[i] & 0xFFFFFF, second.pixels[i]) << "pixel " << i;
}

void paint(scripted_frame& target, const frame& picture) {
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      target.at(x, y) = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
}

// Our encoder's half of a session with our decoder: two pictures, then the
// refresh of whatever went lossy.
std::string our_session(const std::string& profile) {
  shifted_clock moved_clock;
  const frame first = zrle_test::make_frame(frame_kind::mixed, 200, 150);
  const frame second = zrle_test::make_frame(frame_kind::photo, 200, 150, 9);
  vopa::refc_obj<scripted_desktop_driver> driver(new scripted_desktop_driver(first.width, first.height));
  paint(driver->frame(), first);
  loopback_pair pair(driver, {profile, {}, {}});
  EXPECT_TRUE(pair.run_until([&] { return pair.shown_psnr(first) >= 30; }));
  grab_step change;
  change.paint = [&](scripted_frame& f) { paint(f, second); };
  change.changed = jorm::Region(vopa_abi::Rect{0, 0, second.width, second.height});
  pair.driver().script(change);
  EXPECT_TRUE(pair.run_until([&] { return pair.shown_psnr(second) >= 30; }));
  moved_clock.advance(1300);
  EXPECT_EQ(pair.wait_for(second), "");
  return pair.sharer().peek();
}

class OurRecordedSession : public testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Profiles, OurRecordedSession, testing::Values("ZRLE_24", "JORM_24_low"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_P(OurRecordedSession, ByteByByte) {
  const std::string server_half = our_session(GetParam());
  ASSERT_GT(server_half.size(), 12u);
  expect_same_replays(server_half, GetParam());
}

}  // namespace
