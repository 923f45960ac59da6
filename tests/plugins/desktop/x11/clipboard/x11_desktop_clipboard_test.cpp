#include "clipboard/x11_desktop_clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "context/desktop_clipboard.h"
#include "context/x_context.h"
#include "support/wait_until.h"
#include "trackers/clipboard_tracker.h"
#include "x_desk.h"

namespace {

using namespace std::chrono_literals;
using x11_clipboard_test::x_desk;

constexpr std::size_t MiB = std::size_t(1) << 20;

// The desktop driver's clipboard, as the bound factory makes it over a
// context whose loop runs on a thread of the test.
struct X11DesktopClipboard : ::testing::Test {
  X11DesktopClipboard() {
    x11::bind_desktop_clipboard();
    context = std::make_shared<x11::context>(desk.server.display());
    runner = std::thread([this] { context->loop().run(); });
    board = x11::create_desktop_clipboard(context);
  }
  ~X11DesktopClipboard() override {
    board.reset();
    context->loop().stop();
    runner.join();
    x11::set_desktop_clipboard_factory(nullptr);
  }

  x_desk desk;
  std::shared_ptr<x11::context> context;
  std::thread runner;
  std::unique_ptr<x11::desktop_clipboard> board;
};

// The viewer's text reaches the desktop, cut to 1 MiB at a character
// boundary; a copy by a local program reaches the frame once; the
// viewer's own text never comes back.
TEST_F(X11DesktopClipboard, CarriesTextBothWays) {
  ASSERT_TRUE(dynamic_cast<x11::x11_desktop_clipboard*>(board.get()));
  board->set_clipboard("from the viewer \xe2\x82\xac");
  EXPECT_EQ(desk.paste(), "from the viewer \xe2\x82\xac");

  jorm::clipboard_tracker frame;
  board->poll(frame);
  EXPECT_FALSE(frame.changed);

  desk.copy("copied on the desktop");
  ASSERT_TRUE(qor_test::wait_until(
      [&] {
        board->poll(frame);
        return frame.changed;
      },
      20s));
  EXPECT_EQ(frame.text, "copied on the desktop");
  frame.changed = false;
  desk.paste();
  board->poll(frame);
  EXPECT_FALSE(frame.changed);

  const std::string two_mib = std::string(MiB - 2, 'z') + "\xf0\x9f\x98\x80" + std::string(MiB, 'y');
  board->set_clipboard(two_mib);
  const std::string pasted = desk.paste();
  EXPECT_EQ(pasted.size(), MiB - 2);
  EXPECT_TRUE(pasted == std::string(MiB - 2, 'z'));
  board->poll(frame);
  EXPECT_FALSE(frame.changed);
}

}  // namespace
