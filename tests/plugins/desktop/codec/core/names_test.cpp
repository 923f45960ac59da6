/*
 * Pins two lookups between numbers and names: encoding numbers to their display names, and desktop
 * driver ids to and from setting texts.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/desktop_driver_name.h"
#include "core/encoding_name.h"

namespace {

TEST(EncodingName, NamedNumbersAndHexForTheRest) {
  const struct {
    int number;
    // A number without a name comes out as its unsigned 32-bit value in lowercase hex, with no
    // prefix or padding: 300 gives 12c and -241 gives ffffff0f.
    const char* name;
  } cases[] = {
      {0, "Raw"},           {1, "CopyRect"},       {5, "Hextile"},
      {16, "ZRLE"},         {19, "JPG"},           {123, "BackBuffer"},
      {-240, "XCursor"},    {-239, "Cursor"},      {-238, "CursorPos"},
      {-223, "DesktopSize"}, {-207, "FocusRect"},  {-175, "PixelFormat"},
      {-159, "UnicodeKeys"}, {-143, "UpdateOptions"}, {-142, "UnicodeClipboard"},
      {-140, "AcceptEncodings"},
      {7, "7"},             {300, "12c"},          {-1, "ffffffff"},
      {INT32_MIN, "80000000"}, {-241, "ffffff0f"},
  };
  for (const auto& c : cases) EXPECT_EQ(jorm::encoding_name(c.number), c.name) << c.number;
}

TEST(DesktopDriverName, NamesOfTheEightDrivers) {
  const char* names[] = {"auto", "poll", "hook", "driver", "injection", "duplication", "stream",
                         "snapshot"};
  for (long long id = 0; id < 8; ++id) {
    EXPECT_EQ(jorm::desktop_driver_name(id), names[id]);
    // The name of each id must parse back to the same id.
    EXPECT_EQ(jorm::desktop_driver_from_string(names[id]), id);
  }
  EXPECT_EQ(jorm::desktop_driver_name(8), "");
  EXPECT_EQ(jorm::desktop_driver_name(-1), "");
}

TEST(DesktopDriverName, SettingTextsGiveTheirIdOrAuto) {
  const struct {
    const char* text;
    // Matching is exact in case and length, so "Stream", "streams" and "6 " all fall back to 0.
    // That is also the id of "auto", so a caller can't tell a bad setting from a chosen default.
    long long id;
  } cases[] = {
      {"6", 6},  {"0", 0},        {"7", 7},      {"8", 0},           {"-1", 0},
      {"stream", 6}, {"auto", 0}, {"Stream", 0}, {"", 0},            {"6 ", 0},
      {"99999999999999999999", 0}, {"snapshot", 7}, {"poll", 1},     {"streams", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(jorm::desktop_driver_from_string(c.text), c.id) << c.text;
}

}  // namespace
