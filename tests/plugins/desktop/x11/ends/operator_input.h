#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decoder/qt_keys.h"
#include "loopback_pair.h"
#include "plugin_abi/input_event_ifc.h"
#include "support/x11/input_recorder.h"

// The operator's keys and clicks as the front end hands them to the
// viewer's input (the input proxy that comes with the decoder's frame 0),
// and what the input recorder on the sharer's X server must report for
// them. Whatever carries the stream between the decoder and the sharer's
// screen, the recorder's lines are the same.
namespace x11_ends_test {

// A pair's setup in which the sharer captures with that desktop_driver
// setting and takes the operator's keys and pointer.
inline ends_test::loopback_pair::setup controlled_setup(long long desktop_driver) {
  ends_test::loopback_pair::setup wanted;
  wanted.settings.desktop_driver = desktop_driver;
  wanted.settings.control_keyboard = wanted.settings.control_mouse = true;
  return wanted;
}

// One key event of the front end's (Qt's key code, modifiers and text).
struct qt_key {
  bool down;
  std::uint32_t key;
  std::uint32_t modifiers;
  const char* text;
};

struct key_case {
  const char* name;
  std::vector<qt_key> typed;
  std::vector<std::string> recorded;  // the recorder's key lines, in order
};

inline std::string key_line(const char* type, int keycode, int keysym, int state) {
  return std::string("{\"type\":\"") + type + "\",\"keycode\":" + std::to_string(keycode) +
         ",\"keysym\":" + std::to_string(keysym) + ",\"state\":" + std::to_string(state) + "}";
}

// On Xvfb's US map: "a" is keycode 38, Shift_L 50, Return 36; state 1 is
// Shift held.
inline std::vector<key_case> key_cases() {
  namespace qt = jorm::qt;
  return {
      {"a",
       {{true, qt::Key_A, 0, "a"}, {false, qt::Key_A, 0, "a"}},
       {key_line("key_press", 38, 'a', 0), key_line("key_release", 38, 'a', 0)}},
      {"shifted_A",
       {{true, qt::Key_Shift, qt::ShiftModifier, ""},
        {true, qt::Key_A, qt::ShiftModifier, "A"},
        {false, qt::Key_A, qt::ShiftModifier, "A"},
        {false, qt::Key_Shift, 0, ""}},
       {key_line("key_press", 50, 0xffe1, 0), key_line("key_press", 38, 'A', 1),
        key_line("key_release", 38, 'A', 1), key_line("key_release", 50, 0xffe1, 1)}},
      {"Return",
       {{true, qt::Key_Return, 0, "\r"}, {false, qt::Key_Return, 0, "\r"}},
       {key_line("key_press", 36, 0xff0d, 0), key_line("key_release", 36, 0xff0d, 0)}},
  };
}

struct click_case {
  const char* name;
  std::uint32_t qt_button;
  int x_button;    // the X button the recorder sees
  int held_state;  // its bit in the release's state
};

inline std::vector<click_case> click_cases() {
  namespace qt = jorm::qt;
  return {{"left", qt::LeftButton, 1, 0x100}, {"middle", qt::MiddleButton, 2, 0x200}, {"right", qt::RightButton, 3, 0x400}};
}

inline std::string button_line(const char* type, int button, vopa_abi::Point at, int state) {
  return std::string("{\"type\":\"") + type + "\",\"button\":" + std::to_string(button) +
         ",\"x\":" + std::to_string(at.x) + ",\"y\":" + std::to_string(at.y) + ",\"state\":" + std::to_string(state) + "}";
}

// What the recorder reports for a click at that point.
inline std::vector<std::string> click_lines(const click_case& c, vopa_abi::Point at) {
  return {button_line("button_press", c.x_button, at, 0), button_line("button_release", c.x_button, at, c.held_state)};
}

// The input of frame 0, which the front end gets with the frame; null
// before the decoder has allocated it.
inline vopa_abi::input_event_ifc* viewer_input(ends_test::loopback_pair& pair) {
  for (const auto& a : pair.viewer().allocations())
    if (a.index == 0 && a.input != nullptr) return a.input;
  return nullptr;
}

inline void type(vopa_abi::input_event_ifc& input, const key_case& c) {
  for (const qt_key& k : c.typed)
    input.key_event(k.down ? vopa_abi::KeyDown : vopa_abi::KeyUp, static_cast<std::int32_t>(k.key),
                    static_cast<std::int32_t>(k.modifiers), k.text);
}

inline void click(vopa_abi::input_event_ifc& input, const click_case& c, vopa_abi::Point at) {
  input.pointer_ext(vopa_abi::PositionChanged, &at, 0);
  input.pointer_ext(vopa_abi::Pressed, &at, static_cast<std::int32_t>(c.qt_button));
  input.pointer_ext(vopa_abi::Released, &at, static_cast<std::int32_t>(c.qt_button));
}

// The recorder's next `count` key and button lines (motion passed over);
// fewer when it falls silent.
inline std::vector<std::string> next_presses(qor_test::input_recorder& recorder, std::size_t count) {
  std::vector<std::string> lines;
  while (lines.size() < count) {
    const std::optional<std::string> line = recorder.next_line();
    if (!line) break;
    if (line->find("\"type\":\"motion\"") == std::string::npos) lines.push_back(*line);
  }
  return lines;
}

// Types every key case and clicks every click case (at `at`) through the
// viewer's input, one after another, each followed by the recorder's
// lines it must bring.
inline void expect_keys_and_clicks_arrive(vopa_abi::input_event_ifc& input, qor_test::input_recorder& recorder,
                                          vopa_abi::Point at) {
  for (const key_case& c : key_cases()) {
    SCOPED_TRACE(c.name);
    type(input, c);
    EXPECT_EQ(next_presses(recorder, c.recorded.size()), c.recorded) << recorder.seen_text();
  }
  for (const click_case& c : click_cases()) {
    SCOPED_TRACE(c.name);
    click(input, c, at);
    const std::vector<std::string> expected = click_lines(c, at);
    EXPECT_EQ(next_presses(recorder, expected.size()), expected) << recorder.seen_text();
  }
}

}  // namespace x11_ends_test
