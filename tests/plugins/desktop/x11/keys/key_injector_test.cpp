#include "keys/key_injector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "connection/connection.h"
#include "support/x11/input_recorder.h"
#include "support/x11/xvfb_server.h"

namespace {

constexpr std::uint32_t Shift_L = 0xffe1, Alt_L = 0xffe9, Caps_Lock = 0xffe5, Tab = 0xff09;

std::string key_line(const char* type, int keycode) {
  return std::string("{\"type\":\"") + type + "\",\"keycode\":" + std::to_string(keycode) + ",";
}

// The keycode of a recorder line, -1 when it has none.
int keycode_of(const std::string& line) {
  const std::string::size_type at = line.find("\"keycode\":");
  return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 10);
}

struct key_rig {
  key_rig() : server({640, 480, {}}) {
    server.make_default();
    recorder = std::make_unique<qor_test::input_recorder>(server);
    x = std::make_unique<x11::connection>();
    keys = std::make_unique<x11::key_injector>(*x);
  }
  void expect(const std::string& text) {
    ASSERT_TRUE(recorder->wait_for_line(text)) << "missing " << text << " in\n" << recorder->seen_text();
  }
  // The keysyms the server's core map has for the keycode, read on a
  // connection of the test's own.
  std::vector<std::uint32_t> symbols_of(int keycode) {
    qor_test::xcb_connection_handle c = server.connect();
    std::vector<std::uint32_t> symbols;
    if (!c) return symbols;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        c.get(), xcb_get_keyboard_mapping(c.get(), static_cast<xcb_keycode_t>(keycode), 1), nullptr);
    if (!reply) return symbols;
    const xcb_keysym_t* s = xcb_get_keyboard_mapping_keysyms(reply);
    for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(reply); ++i)
      if (s[i]) symbols.push_back(s[i]);
    std::free(reply);
    return symbols;
  }

  qor_test::xvfb_server server;
  std::unique_ptr<qor_test::input_recorder> recorder;
  std::unique_ptr<x11::connection> x;
  std::unique_ptr<x11::key_injector> keys;
};

// Keysyms on the US map: the key that types them, with Shift pressed
// around the press when the level needs it and lifted when the viewer's
// Shift would give the wrong level.
TEST(X11KeyInjector, KeysymsReachTheirKeysAndLevels) {
  key_rig r;
  r.keys->key_event(true, x11::key_kind_keysym, 'a');
  r.expect(R"({"type":"key_press","keycode":38,"keysym":97,"state":0})");
  r.keys->key_event(false, x11::key_kind_keysym, 'a');
  r.expect(R"({"type":"key_release","keycode":38,)");

  r.keys->key_event(true, x11::key_kind_keysym, 'A');
  r.expect(R"({"type":"key_press","keycode":50,)");
  r.expect(R"({"type":"key_press","keycode":38,"keysym":65,"state":1})");
  r.expect(R"({"type":"key_release","keycode":50,)");
  r.keys->key_event(false, x11::key_kind_keysym, 'A');
  r.expect(R"({"type":"key_release","keycode":38,"keysym":97,"state":0})");

  // The viewer holds Shift and sends "1": its Shift is lifted for the press.
  r.keys->key_event(true, x11::key_kind_keysym, Shift_L);
  r.expect(R"({"type":"key_press","keycode":50,)");
  r.keys->key_event(true, x11::key_kind_keysym, '1');
  r.expect(R"({"type":"key_release","keycode":50,)");
  r.expect(R"({"type":"key_press","keycode":10,"keysym":49,"state":0})");
  r.expect(R"({"type":"key_press","keycode":50,)");
  r.keys->key_event(false, x11::key_kind_keysym, '1');
  r.expect(key_line("key_release", 10));
  r.keys->key_event(false, x11::key_kind_keysym, Shift_L);
  r.expect(key_line("key_release", 50));

  // A Unicode character on the map is typed on its key, once per event.
  r.keys->key_event(true, x11::key_kind_unicode, '!');
  r.expect(R"({"type":"key_press","keycode":10,"keysym":33,"state":1})");
  r.expect(key_line("key_release", 10));
}

// A character no key of the US map gives goes through a spare keycode
// bound to it; the keycode has no symbols before and after.
TEST(X11KeyInjector, UnboundCharacterUsesASpareKeycode) {
  key_rig r;
  r.keys->key_event(true, x11::key_kind_unicode, 0xe9);
  std::string press;
  while (press.find("key_press") == std::string::npos) {
    const std::optional<std::string> line = r.recorder->next_line();
    ASSERT_TRUE(line) << r.recorder->seen_text();
    press = *line;
  }
  const int spare = keycode_of(press);
  ASSERT_GT(spare, 0) << press;
  r.expect(key_line("key_release", spare));
  const std::vector<std::uint32_t> bound = r.symbols_of(spare);
  ASSERT_FALSE(bound.empty());
  for (const std::uint32_t symbol : bound) EXPECT_EQ(symbol, 0xe9u);

  // Typed again, the same binding serves.
  r.keys->key_event(true, x11::key_kind_unicode, 0xe9);
  r.expect(key_line("key_press", spare));
  r.expect(key_line("key_release", spare));

  r.keys->release_all();
  EXPECT_TRUE(r.symbols_of(spare).empty());
  EXPECT_TRUE(r.symbols_of(38).size() >= 2) << "the map's own keys stay";
}

// Releasing a modifier while another key is held releases that key first.
TEST(X11KeyInjector, ModifierReleaseReleasesHeldKeysFirst) {
  key_rig r;
  r.keys->key_event(true, x11::key_kind_keysym, Alt_L);
  r.expect(key_line("key_press", 64));
  r.keys->key_event(true, x11::key_kind_keysym, Tab);
  r.expect(key_line("key_press", 23));
  r.keys->key_event(false, x11::key_kind_keysym, Alt_L);
  r.expect(key_line("key_release", 23));
  r.expect(key_line("key_release", 64));
  // Tab's own release comes later and finds nothing to release.
  r.keys->key_event(false, x11::key_kind_keysym, Tab);
  r.keys->key_event(true, x11::key_kind_keysym, 'a');
  const std::optional<std::string> next = r.recorder->next_line();
  ASSERT_TRUE(next);
  EXPECT_NE(next->find(key_line("key_press", 38)), std::string::npos) << *next;
}

// Caps Lock is never injected; the next key comes unchanged.
TEST(X11KeyInjector, CapsLockIsSkipped) {
  key_rig r;
  r.keys->key_event(true, x11::key_kind_keysym, Caps_Lock);
  r.keys->key_event(false, x11::key_kind_keysym, Caps_Lock);
  r.keys->key_event(true, x11::key_kind_keysym, 'a');
  const std::optional<std::string> next = r.recorder->next_line();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, R"({"type":"key_press","keycode":38,"keysym":97,"state":0})");
}

// What the viewer holds is released, last pressed first, by release_all
// and when the injector goes.
TEST(X11KeyInjector, HeldKeysAreReleasedAtStopAndDestruction) {
  key_rig r;
  r.keys->key_event(true, x11::key_kind_keysym, Shift_L);
  r.keys->key_event(true, x11::key_kind_keysym, 'a');
  r.expect(key_line("key_press", 38));
  r.keys->release_all();
  r.expect(key_line("key_release", 38));
  r.expect(key_line("key_release", 50));

  r.keys->key_event(true, x11::key_kind_keysym, 'b');
  r.expect(key_line("key_press", 56));
  r.keys.reset();
  r.expect(key_line("key_release", 56));
}

// Unknown keysyms inject nothing.
TEST(X11KeyInjector, KeysymWithoutMeaningInjectsNothing) {
  key_rig r;
  r.keys->key_event(true, x11::key_kind_keysym, 0x1007ff00);
  r.keys->key_event(true, x11::key_kind_keysym, 'a');
  const std::optional<std::string> next = r.recorder->next_line();
  ASSERT_TRUE(next);
  EXPECT_NE(next->find(key_line("key_press", 38)), std::string::npos) << *next;
}

TEST(X11KeyInjector, CodePointsToKeysyms) {
  struct code_case {
    std::uint32_t code_point;
    std::optional<std::uint32_t> keysym;
  };
  const code_case cases[] = {
      {'a', 'a'},         {0xe9, 0xe9},       {0x20ac, 0x010020ac}, {0x1f600, 0x0101f600},
      {0x0a, std::nullopt}, {0x85, std::nullopt}, {0xd800, std::nullopt}, {0x110000, std::nullopt},
  };
  for (const code_case& c : cases) EXPECT_EQ(x11::keysym_of_code_point(c.code_point), c.keysym) << c.code_point;
}

}  // namespace
