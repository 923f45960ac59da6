// Qt key events to the decoder's key events: keysym and Unicode forms,
// modifiers on Linux and in the macOS form, keys that always go as keysyms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_switches.h"
#include "core/test_log_lines.h"
#include "decoder/dead_keys.h"
#include "decoder/input_fake_target.h"
#include "decoder/qt_keys.h"

namespace {

using jorm_test::proxy_under_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
namespace qt = jorm::qt;

constexpr std::uint32_t Shift = qt::ShiftModifier;
constexpr std::uint32_t Ctrl = qt::ControlModifier;
constexpr std::uint32_t Alt = qt::AltModifier;
constexpr std::uint32_t Meta = qt::MetaModifier;

struct key_step {
  bool down;
  std::uint32_t key;
  std::uint32_t modifiers;
  const char* text;
};

enum class platform { linux_form, macos_form };

struct key_case {
  const char* name;
  platform form;
  bool unicode;  // the peer takes Unicode keys
  std::vector<key_step> steps;
  std::vector<std::string> sent;
};

jorm::keyboard_platform keyboard_of(platform form) {
  return form == platform::linux_form ? jorm::linux_keyboard()
                                      : jorm::macos_keyboard(nullptr, nullptr);
}

class KeyMapping : public ::testing::TestWithParam<key_case> {};

TEST_P(KeyMapping, SendsTheseKeyEvents) {
  const key_case& c = GetParam();
  proxy_under_test t(keyboard_of(c.form), c.unicode);
  for (const key_step& s : c.steps) {
    if (s.down) {
      t.press(s.key, s.modifiers, s.text);
    } else {
      t.release(s.key, s.modifiers, s.text);
    }
  }
  EXPECT_THAT(t.target->take(), ElementsAreArray(c.sent));
}

const key_case key_cases[] = {
    {"a_unicode_press_only", platform::linux_form, true,
     {{true, qt::Key_A, 0, "a"}, {false, qt::Key_A, 0, "a"}},
     {"uni+61"}},
    {"a_keysym_pair", platform::linux_form, false,
     {{true, qt::Key_A, 0, "a"}, {false, qt::Key_A, 0, "a"}},
     {"sym+61", "sym-61"}},
    {"shift_A_unicode", platform::linux_form, true,
     {{true, qt::Key_Shift, Shift, ""},
      {true, qt::Key_A, Shift, "A"},
      {false, qt::Key_A, Shift, "A"},
      {false, qt::Key_Shift, 0, ""}},
     {"sym+ffe1", "uni+41", "sym-ffe1"}},
    {"shift_A_keysym", platform::linux_form, false,
     {{true, qt::Key_Shift, Shift, ""},
      {true, qt::Key_A, Shift, "A"},
      {false, qt::Key_A, Shift, "A"},
      {false, qt::Key_Shift, 0, ""}},
     {"sym+ffe1", "sym+41", "sym-41", "sym-ffe1"}},
    // Linux: Key_Control is the Control key.
    {"ctrl_c_linux", platform::linux_form, true,
     {{true, qt::Key_Control, Ctrl, ""},
      {true, qt::Key_C, Ctrl, "\x03"},
      {false, qt::Key_C, Ctrl, "\x03"},
      {false, qt::Key_Control, 0, ""}},
     {"sym+ffe3", "sym+63", "sym-63", "sym-ffe3"}},
    // Linux: Key_Meta is the Super (Windows) key.
    {"meta_linux_is_super", platform::linux_form, true,
     {{true, qt::Key_Meta, Meta, ""}, {false, qt::Key_Meta, 0, ""}},
     {"sym+ffeb", "sym-ffeb"}},
    // macOS: the Control key comes as Key_Meta with the Meta flag.
    {"ctrl_c_macos", platform::macos_form, true,
     {{true, qt::Key_Meta, Meta, ""},
      {true, qt::Key_C, Meta, "\x03"},
      {false, qt::Key_C, Meta, "\x03"},
      {false, qt::Key_Meta, 0, ""}},
     {"sym+ffe3", "sym+63", "sym-63", "sym-ffe3"}},
    // macOS: Command comes as Key_Control and goes out as Meta_L.
    {"command_c_macos", platform::macos_form, true,
     {{true, qt::Key_Control, Ctrl, ""},
      {true, qt::Key_C, Ctrl, "c"},
      {false, qt::Key_C, Ctrl, "c"},
      {false, qt::Key_Control, 0, ""}},
     {"sym+ffe7", "uni+63", "sym-ffe7"}},
    // A modifier held when the key comes (focus came back with it held) is
    // pressed first and released with the key.
    {"modifier_in_state_only", platform::linux_form, false,
     {{true, qt::Key_C, Ctrl, "\x03"}, {false, qt::Key_C, 0, "\x03"}},
     {"sym+ffe3", "sym+63", "sym-63", "sym-ffe3"}},
    {"alt_f4", platform::linux_form, true,
     {{true, qt::Key_Alt, Alt, ""},
      {true, qt::Key_F1 + 3, Alt, ""},
      {false, qt::Key_F1 + 3, Alt, ""},
      {false, qt::Key_Alt, 0, ""}},
     {"sym+ffe9", "sym+ffc1", "sym-ffc1", "sym-ffe9"}},
    // Linux reports AltGr as a key of its own.
    {"altgr_linux", platform::linux_form, true,
     {{true, qt::Key_AltGr, 0, ""},
      {true, 0x51, 0, "@"},
      {false, 0x51, 0, "@"},
      {false, qt::Key_AltGr, 0, ""}},
     {"sym+ffea", "uni+40", "sym-ffea"}},
    // Space, Return, BackSpace, Delete and Tab go as keysyms even to a
    // Unicode peer.
    {"space", platform::linux_form, true,
     {{true, qt::Key_Space, 0, " "}, {false, qt::Key_Space, 0, " "}},
     {"sym+20", "sym-20"}},
    {"return", platform::linux_form, true,
     {{true, qt::Key_Return, 0, "\r"}, {false, qt::Key_Return, 0, "\r"}},
     {"sym+ff0d", "sym-ff0d"}},
    {"backspace", platform::linux_form, true,
     {{true, qt::Key_Backspace, 0, "\b"}, {false, qt::Key_Backspace, 0, "\b"}},
     {"sym+ff08", "sym-ff08"}},
    {"delete", platform::linux_form, true,
     {{true, qt::Key_Delete, 0, "\x7f"}, {false, qt::Key_Delete, 0, "\x7f"}},
     {"sym+ffff", "sym-ffff"}},
    {"tab", platform::linux_form, true,
     {{true, qt::Key_Tab, 0, "\t"}, {false, qt::Key_Tab, 0, "\t"}},
     {"sym+ff09", "sym-ff09"}},
    {"escape", platform::linux_form, true,
     {{true, qt::Key_Escape, 0, "\x1b"}, {false, qt::Key_Escape, 0, "\x1b"}},
     {"sym+ff1b", "sym-ff1b"}},
    {"navigation_and_function_keys", platform::linux_form, true,
     {{true, qt::Key_Left, 0, ""},
      {false, qt::Key_Left, 0, ""},
      {true, qt::Key_PageDown, 0, ""},
      {false, qt::Key_PageDown, 0, ""},
      {true, qt::Key_F12, 0, ""},
      {false, qt::Key_F12, 0, ""}},
     {"sym+ff51", "sym-ff51", "sym+ff56", "sym-ff56", "sym+ffc9", "sym-ffc9"}},
    // Plus goes as its character to a Unicode peer, else as the keypad key.
    {"plus_unicode", platform::linux_form, true,
     {{true, qt::Key_Plus, 0, "+"}, {false, qt::Key_Plus, 0, "+"}},
     {"uni+2b"}},
    {"plus_keysym", platform::linux_form, false,
     {{true, qt::Key_Plus, 0, "+"}, {false, qt::Key_Plus, 0, "+"}},
     {"sym+ffab", "sym-ffab"}},
    // Text beyond ASCII: the first character of the UTF-8 text.
    {"e_acute_unicode", platform::linux_form, true,
     {{true, 0xc9, 0, "\xc3\xa9"}, {false, 0xc9, 0, "\xc3\xa9"}},
     {"uni+e9"}},
    {"euro_unicode", platform::linux_form, true,
     {{true, 0x20ac, 0, "\xe2\x82\xac"}, {false, 0x20ac, 0, "\xe2\x82\xac"}},
     {"uni+20ac"}},
    // Text without a key (an input method): the character becomes the key.
    {"injected_character", platform::linux_form, false,
     {{true, 0, 0, "\t"}, {false, 0, 0, "\t"}, {true, 0, 0, "\r"}, {false, 0, 0, "\r"}},
     {"sym+ff0d", "sym-ff0d"}},
    // A letter without Shift goes in lower case whatever Qt's key says.
    {"letter_with_capslock_text_keysym", platform::linux_form, false,
     {{true, qt::Key_Z, 0, "Z"}, {false, qt::Key_Z, 0, "Z"}},
     {"sym+7a", "sym-7a"}},
    // A key that repeats as another keysym releases the first.
    {"repeat_with_shift_releases_first_keysym", platform::linux_form, false,
     {{true, qt::Key_A, 0, "a"},
      {true, qt::Key_Shift, Shift, ""},
      {true, qt::Key_A, Shift, "A"},
      {false, qt::Key_A, Shift, "A"},
      {false, qt::Key_Shift, 0, ""}},
     {"sym+61", "sym+ffe1", "sym-61", "sym+41", "sym-41", "sym-ffe1"}},
    // A key that went out as a character and then, with Ctrl, as a keysym:
    // its release still releases the keysym.
    {"unicode_then_ctrl_repeat_is_released", platform::linux_form, true,
     {{true, qt::Key_A, 0, "a"},
      {true, qt::Key_Control, Ctrl, ""},
      {true, qt::Key_A, Ctrl, "\x01"},
      {false, qt::Key_A, Ctrl, "\x01"},
      {false, qt::Key_Control, 0, ""}},
     {"uni+61", "sym+ffe3", "sym+61", "sym-61", "sym-ffe3"}},
    // A release whose press was never seen sends nothing.
    {"stray_release", platform::linux_form, true,
     {{false, qt::Key_A, 0, "a"}},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeyMapping, ::testing::ValuesIn(key_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyEvents, OtherTypesAreIgnoredAndRawEventsReachTheDecoder) {
  proxy_under_test t;
  t.proxy->key_event_ext(8, qt::Key_A, 0, "a", 38, 16);
  EXPECT_THAT(t.target->take(), IsEmpty());
  EXPECT_THAT(t.target->raw, IsEmpty());

  t.proxy->key_event_ext(vopa_abi::KeyDown, qt::Key_A, 0, "a", 38, 16);
  ASSERT_EQ(t.target->raw.size(), 1u);
  EXPECT_THAT(t.target->raw[0], ElementsAre(vopa_abi::KeyDown, qt::Key_A, 0u, 0x61u, 38u, 16u));
  // Without native codes both are all ones.
  t.proxy->key_event(vopa_abi::KeyUp, qt::Key_A, 0, "a");
  ASSERT_EQ(t.target->raw.size(), 2u);
  EXPECT_EQ(t.target->raw[1][4], 0xffffffffu);
  EXPECT_EQ(t.target->raw[1][5], 0xffffffffu);
}

TEST(KeyEvents, TheKeyboardSwitchLogsEachEvent) {
  jorm_test::log_lines log;
  jorm::apply_log_mask(1u << jorm::log_decoder_in_kbd);
  proxy_under_test t(jorm::linux_keyboard(), false);
  t.proxy->key_event_ext(vopa_abi::KeyDown, qt::Key_Return, Shift | Ctrl, "\r", 36, 1);
  jorm::apply_log_mask(0);
  EXPECT_THAT(log.written(),
              ::testing::IsSupersetOf(
                  {"map: wchar 0xd -> rfb 0xff0d",
                   "input_proxy_qt: push down=1 key=0x1000004(0xff0d)(0x24) modifiers=Shift|Ctrl "
                   "wchar=0xd(0xff0d)",
                   "input_proxy_qt: control", "key_raw_: meth=0 down=1 key=0xffe1",
                   "key_raw_: meth=0 down=1 key=0xff0d"}));
}

TEST(KeyEvents, NullTextIsNoCharacter) {
  proxy_under_test t;
  t.proxy->key_event(vopa_abi::KeyDown, qt::Key_A, 0, nullptr);
  t.proxy->key_event(vopa_abi::KeyUp, qt::Key_A, 0, nullptr);
  EXPECT_THAT(t.target->take(), ElementsAre("sym+61", "sym-61"));
}

TEST(KeyEvents, KeyCallsGoToTheDecoderAsTheyCome) {
  proxy_under_test t;
  t.proxy->key(0x61, 3);       // a Unicode press, as typed text comes
  t.proxy->key(0xff0d, 1);     // keysym press
  t.proxy->key(0xff0d, 0);     // keysym release
  EXPECT_THAT(t.target->take(), ElementsAre("uni+61", "sym+ff0d", "sym-ff0d"));
  EXPECT_EQ(t.proxy->level(), 5);
}

// The right Option key held on the Mac: Alt stands for AltGr and goes out as
// both Alt keys, unless the server said it handles AltGr (encoder flag 1).
bool right_option_held() { return true; }

TEST(KeyEvents, AltWithRightOptionHeldSendsBothAltKeys) {
  proxy_under_test t(jorm::macos_keyboard(nullptr, &right_option_held));
  t.press(qt::Key_Alt, Alt);
  t.release(qt::Key_Alt, 0);
  EXPECT_THAT(t.target->take(), ElementsAre("sym+ffe9", "sym+ffea", "sym-ffe9", "sym-ffea"));

  t.proxy->set_encoder_flags(1);
  t.press(qt::Key_Alt, Alt);
  t.release(qt::Key_Alt, 0);
  EXPECT_THAT(t.target->take(), ElementsAre("sym+ffe9", "sym-ffe9"));
}

TEST(KeyEvents, LinuxNeverTakesAKeyWithoutCharacterForADeadKey) {
  proxy_under_test t;
  t.press(qt::Key_unknown, 0, "");
  t.release(qt::Key_unknown, 0, "");
  t.press(qt::Key_A, 0, "a");
  EXPECT_FALSE(jorm::dead_keys().pending);
  EXPECT_THAT(t.target->take(), ElementsAre("sym+1ffffff", "sym-1ffffff", "uni+61"));
}

// The macOS form: a layout translation that knows one dead key (native code
// 33, the acute accent) and composes it with "e" (native code 14).
bool fake_translate(std::uint32_t native_key, std::uint32_t, char16_t& character) {
  jorm::dead_key_state& dead = jorm::dead_keys();
  if (native_key == 33) {
    dead.layout_state = 1;
    return false;
  }
  if (native_key == 14) {
    character = dead.layout_state == 1 ? 0xe9 : 0x65;
    dead.layout_state = 0;
    return true;
  }
  return false;
}

class DeadKeys : public ::testing::Test {
 protected:
  void TearDown() override { jorm::dead_keys() = {}; }
};

TEST_F(DeadKeys, ADeadKeyIsSwallowedAndTheNextKeyComposed) {
  proxy_under_test t(jorm::macos_keyboard(&fake_translate, nullptr));
  t.proxy->key_event_ext(vopa_abi::KeyDown, qt::Key_unknown, 0, "", 33, 0);
  EXPECT_THAT(t.target->take(), IsEmpty());
  EXPECT_TRUE(jorm::dead_keys().pending);

  // Shift between the dead key and its letter does not end the wait.
  t.proxy->key_event_ext(vopa_abi::KeyDown, qt::Key_Shift, Shift, "", 56, 0);
  t.proxy->key_event_ext(vopa_abi::KeyUp, qt::Key_Shift, 0, "", 56, 0);
  EXPECT_TRUE(jorm::dead_keys().pending);

  t.proxy->key_event_ext(vopa_abi::KeyDown, 0x45, 0, "e", 14, 0);
  EXPECT_FALSE(jorm::dead_keys().pending);
  t.proxy->key_event_ext(vopa_abi::KeyUp, 0x45, 0, "e", 14, 0);
  EXPECT_THAT(t.target->take(), ElementsAre("sym+ffe1", "sym-ffe1", "uni+e9"));
}

}  // namespace
