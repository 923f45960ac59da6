#include "connection/event_loop.h"

#include <gtest/gtest.h>
#include <xcb/damage.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "support/exception_text.h"
#include "support/wait_until.h"
#include "support/x11/xvfb_server.h"
#include "tls/log_capture.h"

namespace {

using namespace std::chrono_literals;

// A server, our connection to it and a loop over that connection, which
// runs on a thread of its own while the test plays the other threads.
struct running_loop {
  explicit running_loop(const qor_test::xvfb_options& options = {640, 480, {}}) : server(options) {
    server.make_default();
    x = std::make_unique<x11::connection>();
    loop = std::make_unique<x11::event_loop>(*x);
  }
  ~running_loop() { join(); }
  void start() {
    runner = std::thread([this] { stopped = loop->run(); });
  }
  void join() {
    if (runner.joinable()) runner.join();
  }

  qor_test::xvfb_server server;
  std::unique_ptr<x11::connection> x;
  std::unique_ptr<x11::event_loop> loop;
  std::thread runner;
  bool stopped = false;
};

bool covers(const xcb_rectangle_t& outer, const xcb_rectangle_t& inner) {
  return outer.x <= inner.x && outer.y <= inner.y && outer.x + outer.width >= inner.x + inner.width &&
         outer.y + outer.height >= inner.y + inner.height;
}

// Waits for the server to have handled everything sent before.
void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// Another client draws on the root window: the loop hands the DAMAGE
// notify, with the drawn area, to its handler on the loop's thread.
TEST(X11EventLoop, DeliversDamageOfAnotherClientsDrawing) {
  running_loop l;
  std::mutex mutex;
  std::vector<xcb_rectangle_t> areas;
  bool all_on_loop_thread = true;
  const auto damaged = l.loop->on_extension_event(
      x11::extension::damage, XCB_DAMAGE_NOTIFY, [&](const xcb_generic_event_t& event) {
        const auto& notify = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
        std::lock_guard<std::mutex> hold(mutex);
        areas.push_back(notify.area);
        all_on_loop_thread = all_on_loop_thread && l.loop->in_loop_thread();
      });
  const xcb_damage_damage_t damage = xcb_generate_id(l.x->get());
  xcb_damage_create(l.x->get(), damage, l.x->root(), XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
  sync(l.x->get());
  l.start();

  qor_test::xcb_connection_handle painter = l.server.connect();
  ASSERT_TRUE(painter);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(painter.get())).data;
  const xcb_gcontext_t gc = xcb_generate_id(painter.get());
  const uint32_t white = screen->white_pixel;
  xcb_create_gc(painter.get(), gc, screen->root, XCB_GC_FOREGROUND, &white);
  const xcb_rectangle_t drawn{100, 50, 30, 20};
  xcb_poly_fill_rectangle(painter.get(), screen->root, gc, 1, &drawn);
  sync(painter.get());

  EXPECT_TRUE(qor_test::wait_until(
      [&] {
        std::lock_guard<std::mutex> hold(mutex);
        for (const xcb_rectangle_t& area : areas) {
          if (covers(area, drawn)) return true;
        }
        return false;
      },
      10s));
  l.loop->stop();
  l.join();
  EXPECT_TRUE(l.stopped);
  std::lock_guard<std::mutex> hold(mutex);
  EXPECT_TRUE(all_on_loop_thread);
}

// Functions posted from several threads all run on the loop's thread, each
// thread's in the order it posted them; call() hands back a result or an
// exception; what a posted function throws is logged and the loop goes on;
// an empty one only wakes it.
// Once stopped from another thread the loop refuses new work.
TEST(X11EventLoop, RunsFunctionsPostedFromOtherThreads) {
  running_loop l;
  l.start();
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::vector<int>> seen(kThreads);  // touched on the loop's thread only
  std::atomic<int> off_loop{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const bool posted = l.loop->post([&, t, i] {
          if (!l.loop->in_loop_thread()) ++off_loop;
          seen[t].push_back(i);
        });
        if (!posted) ++refused;
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  // call() runs after everything posted before it.
  const std::size_t total = l.loop->call([&] {
    std::size_t n = 0;
    for (const std::vector<int>& s : seen) n += s.size();
    return n;
  });
  EXPECT_EQ(total, std::size_t(kThreads * kEach));
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(off_loop, 0);
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> in_order(kEach);
    for (int i = 0; i < kEach; ++i) in_order[i] = i;
    EXPECT_EQ(seen[t], in_order) << "thread " << t;
  }
  EXPECT_FALSE(l.loop->in_loop_thread());
  EXPECT_TRUE(l.loop->call([&] { return l.loop->in_loop_thread(); }));
  // On the loop's own thread a call runs at once instead of waiting for
  // itself.
  EXPECT_EQ(l.loop->call([&] { return l.loop->call([] { return 3; }); }), 3);
  EXPECT_EQ(qor_test::failure_of([&] { l.loop->call([] { throw vopa::exception("thrown on the loop"); }); }),
            "thrown on the loop");

  {
    log_capture log;
    EXPECT_TRUE(l.loop->post(nullptr));  // wakes the loop, nothing more
    EXPECT_TRUE(l.loop->post([] { throw vopa::exception("posted failure"); }));
    EXPECT_EQ(l.loop->call([] { return 7; }), 7);
    EXPECT_EQ(log.matching("x11 event loop: ").size(), 1u);
    EXPECT_EQ(log.matching("posted failure").size(), 1u);
  }

  std::thread stopper([&] { l.loop->stop(); });
  stopper.join();
  l.join();
  EXPECT_TRUE(l.stopped);
  EXPECT_FALSE(l.loop->post([] {}));
  const std::string failure = qor_test::failure_of([&] { l.loop->call([] {}); });
  EXPECT_NE(failure.find("the X event loop has ended"), std::string::npos) << failure;
}

// A stop ends the loop before whatever was posted after the function that
// is running: those functions never run and what they hold is let go; a
// caller waiting for one of them is told the loop ended.
TEST(X11EventLoop, StopDropsWhatIsStillQueued) {
  struct stop_case {
    const char* name;
    bool stop_before_run;
  };
  for (const stop_case c : {stop_case{"stopped before run", true}, stop_case{"stopped by a posted function", false}}) {
    SCOPED_TRACE(c.name);
    running_loop l;
    auto held = std::make_shared<int>(1);
    std::atomic<bool> later_ran{false};
    if (c.stop_before_run) l.loop->stop();
    else ASSERT_TRUE(l.loop->post([&] { l.loop->stop(); }));
    ASSERT_TRUE(l.loop->post([&later_ran, held] { later_ran = true; }));
    l.start();
    l.join();
    EXPECT_TRUE(l.stopped);
    EXPECT_FALSE(later_ran);
    EXPECT_EQ(held.use_count(), 1);
  }

  // A caller that waits behind the function that stops the loop.
  running_loop l;
  std::atomic<bool> calling{false};
  std::string failure;
  std::thread caller;
  ASSERT_TRUE(l.loop->post([&] {
    caller = std::thread([&] {
      calling = true;
      failure = qor_test::failure_of([&] { l.loop->call([] {}); });
    });
    qor_test::wait_until([&] { return calling.load(); }, 10s);
    l.loop->stop();
  }));
  l.start();
  l.join();
  caller.join();
  EXPECT_NE(failure.find("the X event loop has ended"), std::string::npos) << failure;
}

// An X error goes to the handlers of kind 0; with none it is logged.
TEST(X11EventLoop, HandsXErrorsToTheirHandlersAndLogsTheRest) {
  for (const bool with_handler : {false, true}) {
    SCOPED_TRACE(with_handler ? "with a handler" : "without a handler");
    running_loop l;
    log_capture log;
    std::atomic<int> error_code{-1};
    x11::event_loop::subscription errors;
    if (with_handler) {
      errors = l.loop->on_event(0, [&](const xcb_generic_event_t& event) {
        error_code = reinterpret_cast<const xcb_generic_error_t&>(event).error_code;
      });
    }
    l.start();
    // Mapping a window that does not exist: BadWindow for MapWindow (8).
    l.loop->call([&] { xcb_map_window(l.x->get(), 0x1fffff); });
    const char* const logged = "x11 event loop: X error 3 for request 8.0";
    if (with_handler) {
      EXPECT_TRUE(qor_test::wait_until([&] { return error_code == XCB_WINDOW; }, 10s));
    } else {
      EXPECT_TRUE(qor_test::wait_until([&] { return !log.matching(logged).empty(); }, 10s));
    }
    l.loop->stop();
    l.join();
    EXPECT_EQ(log.matching(logged).empty(), with_handler);
  }
}

// The server going away ends the loop with false and a log line; later
// posts are refused.
TEST(X11EventLoop, EndsWhenTheXConnectionBreaks) {
  running_loop l;
  log_capture log;
  l.start();
  EXPECT_EQ(l.loop->call([] { return 1; }), 1);
  l.server.stop();
  l.join();
  EXPECT_FALSE(l.stopped);
  EXPECT_EQ(log.matching("x11 event loop: the X connection broke").size(), 1u);
  EXPECT_FALSE(l.loop->post([] {}));
}

}  // namespace
