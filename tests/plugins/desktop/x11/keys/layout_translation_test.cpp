#include "keys/layout_translation.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/wait_until.h"
#include "support/x11/xvfb_server.h"

namespace {

// Keycodes and states of the US map to the characters they type; keys
// without a character give none.
TEST(X11LayoutTranslation, KeysOfTheUsMap) {
  struct translation_case {
    std::uint32_t keycode;
    std::uint32_t state;
    std::optional<char16_t> character;
  };
  const translation_case cases[] = {
      {38, 0, u'a'},  {38, 1, u'A'},          {38, 2, u'A'} /* Caps Lock */, {10, 1, u'!'},
      {50, 0, std::nullopt} /* Shift_L */,    {0, 0, std::nullopt},          {300, 0, std::nullopt},
      {65, 0, u' '},
  };
  qor_test::xvfb_server server({640, 480, {}});
  server.make_default();
  x11::layout_translation translation;
  for (const translation_case& c : cases) {
    SCOPED_TRACE(c.keycode);
    char16_t out = 0;
    const bool found = translation.translate(c.keycode, c.state, out);
    EXPECT_EQ(found, c.character.has_value());
    if (c.character) EXPECT_EQ(out, *c.character);
  }
}

// A map changed by another client is read again before the next key.
TEST(X11LayoutTranslation, FollowsMapChanges) {
  qor_test::xvfb_server server({640, 480, {}});
  server.make_default();
  x11::layout_translation translation;
  char16_t out = 0;
  ASSERT_TRUE(translation.translate(38, 0, out));
  const qor_test::program_result done = server.run({"xmodmap", "-e", "keycode 38 = eacute Eacute"});
  ASSERT_EQ(done.exit_code, 0) << done.errors;
  // The change's notify may come a moment after xmodmap ends.
  EXPECT_TRUE(qor_test::wait_until(
      [&] { return translation.translate(38, 0, out) && out == u'\u00e9'; }, std::chrono::seconds(10)));
}

}  // namespace
