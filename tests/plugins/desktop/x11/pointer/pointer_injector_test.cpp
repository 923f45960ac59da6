#include "pointer/pointer_injector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connection/connection.h"
#include "support/x11/input_recorder.h"
#include "support/x11/xvfb_server.h"

namespace {

std::string button_line(const char* type, int button) {
  return std::string("{\"type\":\"") + type + "\",\"button\":" + std::to_string(button) + ",";
}

struct pointer_rig {
  pointer_rig() : server({640, 480, {}}) {
    server.make_default();
    recorder = std::make_unique<qor_test::input_recorder>(server);
    x = std::make_unique<x11::connection>();
    pointer = std::make_unique<x11::pointer_injector>(*x);
  }
  void expect(const std::string& text) {
    ASSERT_TRUE(recorder->wait_for_line(text)) << "missing " << text << " in\n" << recorder->seen_text();
  }

  qor_test::xvfb_server server;
  std::unique_ptr<qor_test::input_recorder> recorder;
  std::unique_ptr<x11::connection> x;
  std::unique_ptr<x11::pointer_injector> pointer;
};

// Each viewer button reaches the X button the setting maps it to, pressed
// and then released; the position moves by the area's corner.
TEST(X11PointerInjector, ButtonsFollowTheSwapSetting) {
  struct button_case {
    bool swap23;
    int bits;
    int button;
  };
  const button_case cases[] = {
      {false, 1, 1}, {false, 2, 2}, {false, 4, 3}, {true, 1, 1}, {true, 2, 3}, {true, 4, 2},
  };
  pointer_rig r;
  const vopa_abi::Point origin{100, 50};
  r.pointer->mouse_event(0, {10, 20}, origin, false);
  r.expect(R"({"type":"motion","x":110,"y":70,)");
  for (const button_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.swap23 ? " swapped" : ""));
    r.pointer->mouse_event(c.bits, {10, 20}, origin, c.swap23);
    r.expect(button_line("button_press", c.button));
    EXPECT_EQ(r.pointer->last_buttons(), c.bits);
    r.pointer->mouse_event(0, {10, 20}, origin, c.swap23);
    r.expect(button_line("button_release", c.button));
  }
}

// A wheel step is a press and release of button 4 or 5; a button bit sent
// with it is remembered but not pressed.
TEST(X11PointerInjector, WheelStepsArePressReleasePairs) {
  pointer_rig r;
  r.pointer->mouse_event(8 | 1, {5, 5}, {0, 0}, false);
  r.expect(button_line("button_press", 4));
  r.expect(button_line("button_release", 4));
  EXPECT_EQ(r.pointer->last_buttons(), 1);
  r.pointer->mouse_event(16, {5, 5}, {0, 0}, false);
  r.expect(button_line("button_press", 5));
  r.expect(button_line("button_release", 5));
  // Button 1 was never pressed, so the next event's press is the first.
  r.pointer->mouse_event(1, {5, 5}, {0, 0}, false);
  r.expect(button_line("button_press", 1));
}

// A button still held when the injector goes is released.
TEST(X11PointerInjector, HeldButtonIsReleasedAtDestruction) {
  pointer_rig r;
  r.pointer->mouse_event(4, {30, 40}, {0, 0}, false);
  r.expect(button_line("button_press", 3));
  r.pointer.reset();
  r.expect(button_line("button_release", 3));
}

}  // namespace
