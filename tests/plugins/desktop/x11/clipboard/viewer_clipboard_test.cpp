#include "clipboard/viewer_clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "drivers/driver_factories.h"
#include "support/wait_until.h"
#include "x_desk.h"

namespace {

using namespace std::chrono_literals;
using x11_clipboard_test::x_desk;

// The decoder's clipboard driver, bound by the binding: it sets the
// desktop's clipboard for xclip to read and reports xclip's copies once,
// never its own writes.
TEST(X11ViewerClipboard, DriverSetsAndReadsTheDesktopsClipboard) {
  x_desk desk;
  desk.copy("there before");
  // xclip owns the clipboard once it answers.
  ASSERT_EQ(desk.paste(), "there before");
  auto binding = x11::bind_viewer_clipboard();
  vopa::refc_obj<jorm::clipboard_driver> driver = jorm::create_clipboard_driver();
  ASSERT_TRUE(driver);

  std::string text;
  driver->set_clipboard("from the desk \xe2\x82\xac");
  EXPECT_EQ(desk.paste(), "from the desk \xe2\x82\xac");
  EXPECT_FALSE(driver->poll_clipboard(text));

  desk.copy("from the customer");
  ASSERT_TRUE(qor_test::wait_until([&] { return driver->poll_clipboard(text); }, 20s));
  EXPECT_EQ(text, "from the customer");
  desk.paste();
  EXPECT_FALSE(driver->poll_clipboard(text));

  // A second driver shares the clipboard with a state of its own: the text
  // there when it was made is not news to it, the next copy is.
  vopa::refc_obj<jorm::clipboard_driver> second = jorm::create_clipboard_driver();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->poll_clipboard(text));
  desk.copy("for both");
  ASSERT_TRUE(qor_test::wait_until([&] { return second->poll_clipboard(text); }, 20s));
  EXPECT_EQ(text, "for both");
  ASSERT_TRUE(qor_test::wait_until([&] { return driver->poll_clipboard(text); }, 20s));
  EXPECT_EQ(text, "for both");

  // Without the binding no driver is made; those made before still work.
  binding.reset();
  EXPECT_FALSE(jorm::create_clipboard_driver());
  driver->set_clipboard("after the binding");
  EXPECT_EQ(desk.paste(), "after the binding");
}

// A display that cannot be opened gives no driver.
TEST(X11ViewerClipboard, NoDriverWithoutADisplay) {
  auto binding = x11::bind_viewer_clipboard(":65000");
  EXPECT_FALSE(jorm::create_clipboard_driver());
}

}  // namespace
