/*
 * Drives the recorder with real xdotool commands on a private X server and checks the JSON lines
 * that come back. One server and one recorder serve the whole table, so the pointer position left
 * by one case is the start of the next. Each command runs to its end before its lines are waited
 * for, in the order listed.
 */
#include "support/x11/input_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/x11/xvfb_server.h"

namespace {

// xdotool's key presses, clicks and moves reach the recorder as the JSON
// lines it promises, in order.
TEST(InputRecorder, ReportsWhatXdotoolDoes) {
  struct input_case {
    const char* name;
    std::vector<std::string> xdotool;
    std::vector<std::string> lines;  // each expected in turn, as part of a line
  };
  // state holds the modifiers and buttons as they were just before the event: the press of button
  // 1 shows 0 and its release 256, and Shift's own press shows 0 while the a after it shows 1. The
  // right click and the wheel step do not move the pointer, so they need the left click before
  // them to have left it at 30,40.
  const input_case cases[] = {
      {"a key",
       {"key", "a"},
       {R"({"type":"key_press","keycode":38,"keysym":97,"state":0})",
        R"({"type":"key_release","keycode":38,"keysym":97,"state":0})"}},
      {"a key with Shift",
       {"key", "shift+a"},
       {R"({"type":"key_press","keycode":50,"keysym":65505,"state":0})",
        R"({"type":"key_press","keycode":38,"keysym":65,"state":1})",
        R"({"type":"key_release","keycode":50,"keysym":65505,"state":1})",
        R"({"type":"key_release","keycode":38,"keysym":97,"state":0})"}},
      {"a move", {"mousemove", "100", "200"}, {R"({"type":"motion","x":100,"y":200,"state":0})"}},
      {"a left click",
       {"mousemove", "30", "40", "click", "1"},
       {R"({"type":"motion","x":30,"y":40,"state":0})",
        R"({"type":"button_press","button":1,"x":30,"y":40,"state":0})",
        R"({"type":"button_release","button":1,"x":30,"y":40,"state":256})"}},
      {"a right click",
       {"click", "3"},
       {R"({"type":"button_press","button":3,"x":30,"y":40,"state":0})",
        R"({"type":"button_release","button":3,"x":30,"y":40,"state":1024})"}},
      {"a wheel step", {"click", "5"}, {R"({"type":"button_press","button":5,"x":30,"y":40,"state":0})"}},
  };
  qor_test::xvfb_server server({640, 480, {}});
  qor_test::input_recorder recorder(server);
  EXPECT_NE(recorder.window(), 0u);
  for (const input_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), c.xdotool.begin(), c.xdotool.end());
    const qor_test::program_result done = server.run(argv);
    ASSERT_EQ(done.exit_code, 0) << done.errors;
    for (const std::string& line : c.lines) {
      // Lines that do not match are passed over, so extra events do no harm, but an expected line
      // that comes too early is lost to the later waits.
      ASSERT_TRUE(recorder.wait_for_line(line)) << "missing " << line << " in\n" << recorder.seen_text();
    }
  }
}

}  // namespace
