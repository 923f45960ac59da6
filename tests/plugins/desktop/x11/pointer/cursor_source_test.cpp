#include "pointer/cursor_source.h"

#include <gtest/gtest.h>
#include <xcb/xfixes.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "connection/connection.h"
#include "connection/event_loop.h"
#include "support/wait_until.h"
#include "support/x11/xvfb_server.h"

namespace {

using namespace std::chrono_literals;

// A server, a connection with its loop on a thread of its own (the proxy's
// main thread) and the cursor source over them, with a count of the cursor
// notifies the loop handed out.
struct cursor_rig {
  explicit cursor_rig(const qor_test::xvfb_options& options) : server(options) {
    server.make_default();
    x = std::make_unique<x11::connection>();
    loop = std::make_unique<x11::event_loop>(*x);
    source = std::make_unique<x11::cursor_source>(*loop);
    // After the source's handler, so that a counted notify has reached it.
    counter = loop->on_extension_event(x11::extension::xfixes, XCB_XFIXES_CURSOR_NOTIFY,
                                       [this](const xcb_generic_event_t&) { ++notifies; });
    runner = std::thread([this] { loop->run(); });
  }
  ~cursor_rig() {
    loop->stop();
    runner.join();
    source.reset();
  }
  // A grab's step: the flags cleared first, as the grab does.
  void grab() {
    frame.position_changed = false;
    frame.shape_changed = false;
    source->update(frame, origin);
  }
  void run(const std::vector<std::string>& program) {
    const qor_test::program_result done = server.run(program);
    ASSERT_EQ(done.exit_code, 0) << done.errors;
  }

  qor_test::xvfb_server server;
  std::unique_ptr<x11::connection> x;
  std::unique_ptr<x11::event_loop> loop;
  x11::event_loop::subscription counter;
  std::atomic<int> notifies{0};
  std::unique_ptr<x11::cursor_source> source;
  std::thread runner;
  jorm::mouse_tracker frame;
  vopa_abi::Point origin{0, 0};
};

// The first grab takes the cursor the server shows; a new root cursor is
// taken once, the same cursor set again is no change, and grabs in between
// leave the frame's cursor alone. (Not "watch": the theme animates it, and
// every frame of an animation is a new shape.)
//
// xsetroot's cursor outlives xsetroot; the SECURITY extension refuses the
// image of a cursor whose client has gone, so this server runs without it.
TEST(X11CursorSource, ReportsEachNewShapeOnce) {
  cursor_rig r({640, 480, {"-extension", "SECURITY"}});
  r.grab();
  EXPECT_TRUE(r.frame.shape_changed);
  EXPECT_GT(r.frame.cursor.width, 0);

  int before = r.notifies;
  r.run({"xsetroot", "-cursor_name", "crosshair"});
  ASSERT_TRUE(qor_test::wait_until([&] { return r.notifies > before; }, 10s));
  r.grab();
  EXPECT_TRUE(r.frame.shape_changed);
  ASSERT_GT(r.frame.cursor.width, 0);
  EXPECT_EQ(r.frame.cursor.pixels.size(), std::uint64_t(r.frame.cursor.width) * r.frame.cursor.height * 4);
  EXPECT_EQ(r.frame.cursor.mask.size(), std::uint64_t((r.frame.cursor.width + 7) / 8) * r.frame.cursor.height);

  r.grab();
  EXPECT_FALSE(r.frame.shape_changed) << "no notify, no change";

  // xsetroot makes a new cursor of the same image: the server tells, the
  // bytes say it is the same.
  before = r.notifies;
  r.run({"xsetroot", "-cursor_name", "crosshair"});
  ASSERT_TRUE(qor_test::wait_until([&] { return r.notifies > before; }, 10s));
  r.grab();
  EXPECT_FALSE(r.frame.shape_changed);

  before = r.notifies;
  r.run({"xsetroot", "-cursor_name", "hand2"});
  ASSERT_TRUE(qor_test::wait_until([&] { return r.notifies > before; }, 10s));
  r.grab();
  EXPECT_TRUE(r.frame.shape_changed);
}

// The position is the root position less the area's corner, flagged only
// when it moved.
TEST(X11CursorSource, PositionIsRelativeToTheArea) {
  cursor_rig r({640, 480, {}});
  r.origin = {50, 10};
  r.run({"xdotool", "mousemove", "100", "200"});
  r.grab();
  EXPECT_TRUE(r.frame.position_changed);
  EXPECT_EQ(r.frame.position.x, 50);
  EXPECT_EQ(r.frame.position.y, 190);
  r.grab();
  EXPECT_FALSE(r.frame.position_changed);
}

}  // namespace
