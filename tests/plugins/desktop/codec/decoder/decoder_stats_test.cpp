// The decoder's statistics on the test's clock: what each meter publishes
// and how its samples leave the 2-second window.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "decoder/viewer_fixture.h"

namespace jorm_test {
namespace {

using stats = std::map<std::string, std::int32_t>;

// Each call fills a fresh map, so a reading holds just the keys that this call to read_statistics
// wrote.
stats read(viewer& v) {
  stats out;
  v.dec().read_statistics(out);
  return out;
}

// The script writes the update header and a rectangle of encoding 16, ZRLE; the compressed block
// has to follow it directly, so it is appended to the taken bytes.
std::string zrle_update(std::int32_t w, std::int32_t h) {
  server_script s;
  return s.update(1).rect(0, 0, w, h, 16).take() + solid_zrle(w, h, 0x336699);
}

TEST(statistics, describe_and_read_name_the_same_fourteen_keys) {
  std::map<std::string, std::string> described;
  jorm::decoder::describe_statistics(described);
  EXPECT_EQ(described.size(), 14u);
  EXPECT_EQ(described["received_bytes"], "bytes per second in 2s interval");
  EXPECT_EQ(described["send_bytes"], "bytes per second in 2s interval");
  EXPECT_EQ(described["rect_times"], "max ms for jorm rect decode");
  EXPECT_EQ(described["update_waits_max"], "max ms between end frame update to start new update");
  EXPECT_EQ(described["fps"], "avg. of frames per second in 2s interval");
  viewer v;
  const stats values = read(v);
  // Equal sizes together with every described key being found prove that the two key sets are the
  // same.
  ASSERT_EQ(values.size(), described.size());
  for (const auto& [key, text] : described) EXPECT_EQ(values.count(key), 1u) << key;
}

TEST(statistics, zrle_pixels_stay_for_2_seconds) {
  viewer v({.width = 128, .height = 128});  // the clock stands at 1000
  v.h.feed(zrle_update(100, 100));
  ASSERT_EQ(v.h.state(), jorm::decoder::state_message);
  ASSERT_EQ(v.frame0().pixel(99, 99), 0xFF336699u);
  // 100 x 100 pixels over the 2-second window give 5000 per second. The sample taken at 1000 still
  // counts at 2999, aged 1999 ms, and is gone at 3000, aged exactly 2000.
  v.clock.set(2999);
  EXPECT_EQ(read(v)["zrle_pix"], 5000);
  EXPECT_EQ(read(v)["jpeg_pix"], 0);
  v.clock.set(3000);
  EXPECT_EQ(read(v)["zrle_pix"], 0);
}

TEST(statistics, frames_per_second_count_the_updates_of_the_window) {
  viewer v;
  server_script s;
  // Empty updates count as frames here. Four at 1000 and two at 2500 give 6 / 2 = 3 at 2999; at
  // 3000 the first four drop out, leaving 2 / 2 = 1.
  for (int i = 0; i < 4; ++i) v.h.feed(s.update(0).take());
  v.clock.set(2500);
  for (int i = 0; i < 2; ++i) v.h.feed(s.update(0).take());
  v.clock.set(2999);
  EXPECT_EQ(read(v)["fps"], 3);
  v.clock.set(3000);
  EXPECT_EQ(read(v)["fps"], 1);
  v.clock.set(4500);
  EXPECT_EQ(read(v)["fps"], 0);
}

TEST(statistics, average_and_maximum_of_the_waits_between_updates) {
  viewer v;  // the last update "ended" at construction, 1000
  server_script s;
  v.clock.set(1300);
  v.h.feed(s.update(0).take());  // waited 300
  v.clock.set(1400);
  v.h.feed(s.update(0).take());  // waited 100
  v.clock.set(1600);
  v.h.feed(s.update(0).take());  // waited 200
  // The average is (300 + 100 + 200) / 3 = 200. Each empty update ends at the time it is fed, so
  // the next wait is counted from there.
  stats now = read(v);
  EXPECT_EQ(now["update_waits"], 200);
  EXPECT_EQ(now["update_waits_max"], 300);
  // The 300 leaves the window: the maximum comes from what is left.
  v.clock.set(3300);
  // The 300 was recorded at 1300 and is now exactly 2000 ms old. The waits of 100 and 200 remain,
  // averaging 150.
  now = read(v);
  EXPECT_EQ(now["update_waits"], 150);
  EXPECT_EQ(now["update_waits_max"], 200);
  v.clock.set(3600);
  // The last sample, from 1600, has expired too; with an empty window both the average and the
  // maximum read 0.
  now = read(v);
  EXPECT_EQ(now["update_waits"], 0);
  EXPECT_EQ(now["update_waits_max"], 0);
}

TEST(statistics, received_and_sent_bytes_per_second) {
  viewer v;
  // Setting up the viewer has already moved bytes in both directions, and with the clock standing
  // they stay in the window. Only the differences from this reading belong to the test.
  const stats before = read(v);
  server_script s;
  const std::string update = s.update(0).take();
  v.h.feed(update);
  v.dec().post_key(0, true, 0x61);  // 8 bytes
  // The key event is only posted above; its 8 bytes count as sent once the executor has run,
  // adding 8 / 2 = 4 per second.
  v.run();
  const stats after = read(v);
  EXPECT_EQ(after.at("received_bytes") - before.at("received_bytes"), 2);  // 4 bytes / 2 s
  EXPECT_EQ(after.at("send_bytes") - before.at("send_bytes"), 4);
}

TEST(statistics, render_and_present_times_of_a_frame) {
  viewer v;
  server_script s;
  v.h.feed(s.update(1).rect(0, 0, 1, 1, 0).raw_pixels(1, 1, 0).take());
  v.clock.set(1040);
  // The frame starts rendering 40 ms after it was presented, and is done at
  // once.
  v.frame0().finish_presents();
  v.run();
  const stats now = read(v);
  // Presented at 1000 and rendering from 1040 gives 40, and a single sample makes average and
  // maximum equal. Rendering starts and finishes at the same clock value, so the present time is
  // 0.
  EXPECT_EQ(now.at("render_times"), 40);
  EXPECT_EQ(now.at("render_times_max"), 40);
  EXPECT_EQ(now.at("present_times"), 0);
}

}  // namespace
}  // namespace jorm_test
