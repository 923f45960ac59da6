/*
 * Drives remote input end to end against a private X server: calls go in on the viewer's side, and
 * the recorder's text lines show what reached the server. A rig owns the server, the recorder and
 * the input under test, and its helpers press, move and wait for lines. Because the input finds
 * the server as the process default, the server has to be made default before the input is built.
 * The later tests also go through process-wide bindings, which they clear again so that nothing
 * carries over.
 */
#include "input/remote_input.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "context/desktop_input.h"
#include "context/x_context.h"
#include "drivers/driver_factories.h"
#include "drivers/key_translation.h"
#include "input/key_translator_binding.h"
#include "input/x11_input.h"
#include "keys/key_injector.h"
#include "support/held_clock.h"
#include "support/x11/input_recorder.h"
#include "support/x11/xvfb_server.h"

namespace {

// Builds the start of a recorder line. The closing comma ends the number, so keycode 5 cannot
// match a line for 56.
std::string key_line(const char* type, int keycode) {
  return std::string("{\"type\":\"") + type + "\",\"keycode\":" + std::to_string(keycode) + ",";
}
std::string button_line(const char* type, int button) {
  return std::string("{\"type\":\"") + type + "\",\"button\":" + std::to_string(button) + ",";
}

// Members are destroyed in reverse order, so the input goes first, while the recorder and the
// server still exist.
struct input_rig {
  input_rig() : server({640, 480, {}}) {
    server.make_default();
    recorder = std::make_unique<qor_test::input_recorder>(server);
    input = std::make_unique<x11::remote_input>();
  }
  // A failed ASSERT here returns from this helper only; the calling test records the failure and
  // runs on.
  void expect(const std::string& text) {
    ASSERT_TRUE(recorder->wait_for_line(text)) << "missing " << text << " in\n" << recorder->seen_text();
  }
  // The move comes from a separate program, not from the input under test, so it counts as the
  // local user's.
  void move_locally(int x, int y) {
    const qor_test::program_result done =
        server.run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    ASSERT_EQ(done.exit_code, 0) << done.errors;
  }
  // The viewer holds "a" and the left button.
  void hold_key_and_button() {
    input->key_event(true, x11::key_kind_keysym, 'a');
    expect(key_line("key_press", 38));
    // This point is well away from the positions used by move_locally, so a local move is not
    // mistaken for the viewer's own.
    const vopa_abi::Point at{300, 300};
    input->mouse_event(1, &at);
    expect(button_line("button_press", 1));
  }
  void expect_both_released() {
    expect(key_line("key_release", 38));
    expect(button_line("button_release", 1));
  }

  qor_test::xvfb_server server;
  std::unique_ptr<qor_test::input_recorder> recorder;
  std::unique_ptr<x11::remote_input> input;
};

// The local user moving the pointer 60 px within 200 ms is active, and what
// the viewer held is released at that moment; 40 px is not activity.
TEST(X11RemoteInput, LocalMovementIsActivityAndReleasesTheViewersInput) {
  struct activity_case {
    int distance;
    bool active;
  };
  for (const activity_case c : {activity_case{60, true}, activity_case{40, false}}) {
    SCOPED_TRACE(c.distance);
    qor_test::held_clock clock{0};
    input_rig r;
    r.hold_key_and_button();
    clock.set(50000);
    r.move_locally(100, 100);
    // One local position gives no distance yet; it is the start that the next one is measured
    // from.
    EXPECT_FALSE(r.input->user_active());
    clock.set(50200);
    r.move_locally(100 + c.distance, 100);
    // The two samples are 200 ms apart, so only the distance decides: 60 px counts, 40 px does
    // not.
    EXPECT_EQ(r.input->user_active(), c.active);
    if (c.active) {
      r.expect_both_released();
    } else {
      // Nothing was released: the first release comes from release_all.
      r.expect(R"({"type":"motion","x":140,"y":100,)");
      r.input->release_all();
      const std::optional<std::string> next = r.recorder->next_line();
      ASSERT_TRUE(next);
      EXPECT_NE(next->find(key_line("key_release", 38)), std::string::npos) << r.recorder->seen_text();
    }
  }
}

// The pointer where the viewer put it is no local activity.
TEST(X11RemoteInput, ViewersOwnMovesAreNoActivity) {
  qor_test::held_clock clock{0};
  input_rig r;
  // The origin is added to each viewer point: 80,90 lands on 100,100 and 280,90 on 300,100. That
  // is 200 px in 100 ms, which would be activity if it were local.
  r.input->set_origin({20, 10});
  const vopa_abi::Point first{80, 90}, second{280, 90};
  clock.set(1000);
  r.input->mouse_event(0, &first);
  EXPECT_FALSE(r.input->user_active());
  clock.set(1100);
  r.input->mouse_event(0, &second);
  // Waiting for the motion makes sure the server has moved the pointer before the activity check.
  r.expect(R"({"type":"motion","x":300,"y":100,)");
  EXPECT_FALSE(r.input->user_active());
}

// Control withdrawn, the driver's stop and the process's exit path each
// release what the viewer holds.
TEST(X11RemoteInput, WithdrawalStopAndExitReleaseEverything) {
  enum class way { withdraw_keyboard, withdraw_mouse, stop, exit_path };
  for (const way w : {way::withdraw_keyboard, way::withdraw_mouse, way::stop, way::exit_path}) {
    SCOPED_TRACE(int(w));
    input_rig r;
    jorm::encoder_settings settings;
    // Both controls start granted, so clearing one below is a real withdrawal. Either one must
    // release the key and the button together.
    settings.control_keyboard = settings.control_mouse = true;
    r.input->set_settings(settings);
    r.hold_key_and_button();
    switch (w) {
      case way::withdraw_keyboard: settings.control_keyboard = false; r.input->set_settings(settings); break;
      case way::withdraw_mouse: settings.control_mouse = false; r.input->set_settings(settings); break;
      case way::stop: r.input->release_all(); break;
      // This takes no object, so it has to reach the rig's live input by itself.
      case way::exit_path: x11::release_all_remote_input(); break;
    }
    r.expect_both_released();
  }
}

// swap_mouse23_buttons reaches the pointer through the settings.
TEST(X11RemoteInput, SettingsSwapButtons) {
  input_rig r;
  jorm::encoder_settings settings;
  settings.swap_mouse23_buttons = true;
  r.input->set_settings(settings);
  const vopa_abi::Point at{10, 10};
  r.input->mouse_event(2, &at);
  r.expect(button_line("button_press", 3));
  // Bits 0 with no position still release the button. The release must name button 3, the one the
  // swap made of bit 2.
  r.input->mouse_event(0, nullptr);
  r.expect(button_line("button_release", 3));
}

// Bound as the desktop driver's input, a driver's input over the process's
// context injects into the server and releases at its end.
TEST(X11RemoteInput, BoundAsTheDriversInput) {
  // The rig supplies the server and recorder; its own input stays idle here.
  input_rig r;
  auto context = std::make_shared<x11::context>();
  x11::bind_desktop_input();
  std::unique_ptr<x11::desktop_input> input = x11::create_desktop_input(context);
  // The factory is needed only for the creation above, so it is cleared at once and the created
  // input keeps working.
  x11::set_desktop_input_factory(nullptr);
  ASSERT_NE(dynamic_cast<x11::x11_input*>(input.get()), nullptr);
  // The area's corner shifts points both ways: 5 becomes root x 105, and update_pointer reports it
  // as 5 again.
  input->set_area({100, 0, 200, 200});
  input->key_event(true, x11::key_kind_keysym, 'b');
  r.expect(key_line("key_press", 56));
  const vopa_abi::Point at{5, 6};
  input->mouse_event(0, &at);
  r.expect(R"({"type":"motion","x":105,"y":6,)");
  input->release_all();
  r.expect(key_line("key_release", 56));
  jorm::mouse_tracker frame;
  input->update_pointer(frame);
  EXPECT_EQ(frame.position.x, 5);
  EXPECT_TRUE(frame.shape_changed);
  input.reset();
}

}  // namespace

namespace {

// Bound, keys::translate reads the display's map; unbound it gives nothing.
TEST(X11KeyTranslatorBinding, TranslatesThroughTheDisplaysMap) {
  qor_test::xvfb_server server({640, 480, {}});
  server.make_default();
  x11::bind_key_translator();
  char16_t out = 0;
  // State 1 is Shift, so keycode 38 gives the capital letter.
  EXPECT_TRUE(keys::translate(38, 1, out));
  EXPECT_EQ(out, u'A');
  jorm::set_key_translator(nullptr);
  EXPECT_FALSE(keys::translate(38, 1, out));
}

}  // namespace
