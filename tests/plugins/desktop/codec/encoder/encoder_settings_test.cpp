// Settings and the owner's operations: monitor choice, black screen,
// whiteboard time-out, initiate, the local whiteboard switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoder_fixture.h"
#include "plugins/desktop/codec/core/test_log_lines.h"

namespace {

using jorm_test::client_bytes;
using jorm_test::encoder_fixture;

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A monitor number is an index into this list, not a place on the desk: number 0 is the entry
// starting at 1920 and number 1 the one at the origin.
void two_monitors(std::vector<jorm::monitor>& out) {
  out.push_back(jorm::monitor{"monitor:0", 1920, 0, 1440, 900});
  out.push_back(jorm::monitor{"monitor:1", 0, 0, 1920, 1080});
}

TEST_F(encoder_fixture, start_applies_the_settings_given_before_it) {
  jorm_test::log_lines lines;
  jorm::set_monitor_source(&two_monitors);
  jorm::encoder_settings s;
  s.select_monitor = 1;
  s.whiteboard_timeout = 7;
  enc->set_settings(s);
  enc->start();
  run();
  // The first settings count as changed; the driver takes the monitor
  // choice from its settings, the selection itself waits for a change.
  EXPECT_TRUE(has_line(lines.written(), "encoder: monitor: 1"));
  EXPECT_TRUE(driver->monitor_calls().empty());
  EXPECT_EQ(driver->last_settings(), s);
  // The whiteboards come after the first settings; ClientInit gives the
  // remote one its time-out.
  feed("RFB 003.008\n");
  // After the version line, the first byte picks the security type and the second is ClientInit,
  // so the whiteboard call checked below can only be the last one once both have been fed.
  feed("\x01");
  feed("\x01");
  EXPECT_EQ(remote->calls().back(), "timeout 7");
}

struct monitor_case {
  const char* name;
  std::int32_t number;
  std::string id;
};

class monitor_choice : public encoder_fixture,
                       public ::testing::WithParamInterface<monitor_case> {};

TEST_P(monitor_choice, selects_the_listed_name_or_the_whole_desktop) {
  jorm::set_monitor_source(&two_monitors);
  // The encoder runs once with its starting settings first. Without this pass the choice would
  // count as part of the first settings, which reach the driver without a select call, and back()
  // would read an empty list.
  enc->start();
  run();
  jorm::encoder_settings s;
  s.select_monitor = GetParam().number;
  enc->set_settings(s);
  run();
  EXPECT_EQ(driver->monitor_calls().back(), GetParam().id);
  // The new area goes to both whiteboards.
  EXPECT_EQ(remote->calls().back(), "area 0,0 640x480");
  EXPECT_EQ(local->calls().back(), "area 0,0 640x480");
}

// The list has two entries, so 0 and 1 are the only valid numbers. 2 is the first one past the
// end, 1000 is far beyond it and -5 covers the lower bound.
INSTANTIATE_TEST_SUITE_P(table, monitor_choice,
                         ::testing::Values(monitor_case{"first", 0, "monitor:0"},
                                           monitor_case{"second", 1, "monitor:1"},
                                           monitor_case{"past_the_list", 2, ""},
                                           monitor_case{"far_past", 1000, ""},
                                           monitor_case{"negative", -5, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(encoder_fixture, an_unchanged_monitor_is_not_selected_again) {
  enc->start();
  run();
  // The count is taken after the start, so the test holds however many selections the start itself
  // makes. Only the mouse setting differs afterwards, and the driver must still receive it.
  const std::size_t before = driver->monitor_calls().size();
  jorm::encoder_settings s;
  s.control_mouse = true;
  enc->set_settings(s);
  run();
  EXPECT_EQ(driver->monitor_calls().size(), before);
  EXPECT_TRUE(driver->last_settings().control_mouse);
}

TEST_F(encoder_fixture, a_black_screen_is_refused_and_the_local_user_passive) {
  jorm_test::log_lines lines;
  enc->set_settings(control_all());
  handshake();
  // The driver reports an active local user from here on. The key fed at the end must reach it all
  // the same.
  driver->set_user_active(true);
  jorm::encoder_settings s = control_all();
  s.black_screen = "please wait";
  enc->set_settings(s);
  run();
  EXPECT_TRUE(has_line(lines.written(), "encoder: black screen not supported"));
  // The whole list is compared, so a note that the black screen had begun would fail here too.
  EXPECT_EQ(transport->notes(), (std::vector<std::string>{"black_screen_end 0"}));
  // Bit 3: black screen off.
  EXPECT_EQ(probe().options_word() & 0xc, 0x8u);
  feed(client_bytes().key(true, 0x61).str());
  EXPECT_EQ(driver->key_calls().size(), 1u);
}

TEST_F(encoder_fixture, initiate_runs_the_drivers_hook) {
  // If this early call were kept and run after the start, the count below would be 2.
  enc->initiate();  // before the start: no driver, nothing happens
  run();
  enc->start();
  run();
  enc->initiate();
  run();
  const auto calls = driver->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "notify"), 1);
}

TEST_F(encoder_fixture, the_local_whiteboard_is_switched_on_and_off) {
  enc->start();
  run();
  enc->set_local_whiteboard(true);
  enc->set_local_whiteboard(false);
  run();
  const auto calls = local->calls();
  // The size is unsigned, so with fewer than two calls the index below would wrap around instead
  // of failing cleanly.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "enable 1");
  EXPECT_EQ(calls.back(), "enable 0");
  EXPECT_FALSE(has_line(remote->calls(), "enable 1"));
}

TEST_F(encoder_fixture, posted_work_after_stop_finds_nothing_to_do) {
  enc->start();
  run();
  enc->stop();
  // These three calls are made after the stop but before run(), so they are handled together with
  // it. A second version line, close or driver stop would show that one of them had revived the
  // session.
  enc->set_settings(control_all());
  enc->received(vopa::netbuf::from_string("RFB 003.008\n"));
  enc->start();
  run();
  EXPECT_EQ(transport->take(), "RFB 003.009\n");  // the first start only
  EXPECT_EQ(transport->closes(), 1);
  EXPECT_EQ(driver->stops(), 1);
}

}  // namespace
