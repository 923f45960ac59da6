/*
 * Checks the process-wide slot for the X context and the factories that make a driver's input and
 * clipboard. A context given to set_current_context is what require_context hands out until a null
 * one replaces it. Since this state is global, each test leaves the slots it used empty for the
 * next.
 */
#include "context/x_context.h"

#include <gtest/gtest.h>

#include "context/desktop_clipboard.h"
#include "context/desktop_input.h"
#include "support/exception_text.h"
#include "support/x11/xvfb_server.h"

namespace {

TEST(X11Context, InstalledContextIsWhatDriversGetUntilUninstalled) {
  qor_test::xvfb_server server({640, 480, {}});
  server.make_default();
  EXPECT_EQ(x11::current_context(), nullptr);
  EXPECT_EQ(qor_test::failure_of([] { x11::require_context(); }), "no X context");

  auto x = std::make_shared<x11::context>(server.display());
  x11::set_current_context(x);
  EXPECT_EQ(x11::require_context(), x);
  EXPECT_EQ(x->x().screen().width_in_pixels, 640);
  // x still owns the context here, so the null below comes from the uninstall and not from the
  // object's end.
  x11::set_current_context(nullptr);
  EXPECT_EQ(x11::current_context(), nullptr);
}

// Without a bound input or clipboard the driver's halves do nothing.
struct counting_input : x11::null_desktop_input {
  explicit counting_input(int& made) { ++made; }
};

TEST(X11Context, InputAndClipboardFallBackToNullWhenUnbound) {
  int made = 0;
  x11::set_desktop_input_factory([&](const std::shared_ptr<x11::context>&) {
    return std::make_unique<counting_input>(made);
  });
  EXPECT_NE(x11::create_desktop_input(nullptr), nullptr);
  EXPECT_EQ(made, 1);
  x11::set_desktop_input_factory({});
  x11::set_desktop_clipboard_factory({});
  auto input = x11::create_desktop_input(nullptr);
  auto clipboard = x11::create_desktop_clipboard(nullptr);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(clipboard, nullptr);
  // Still 1: the empty function unbound the factory, so the second input is not a counting_input.
  EXPECT_EQ(made, 1);
  EXPECT_FALSE(input->user_active());
}

}  // namespace
