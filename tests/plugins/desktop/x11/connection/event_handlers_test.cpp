#include "connection/event_handlers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "support/wait_until.h"
#include "tls/log_capture.h"

namespace {

using namespace std::chrono_literals;

xcb_generic_event_t event_of(uint8_t response_type) {
  xcb_generic_event_t event{};
  event.response_type = response_type;
  return event;
}

// Handlers run for their kind only, in the order they were added, also for
// an event another client sent (the high bit set); a handler may remove
// itself or one after it and add others, which run from the next event on.
TEST(X11EventHandlers, RunInOrderAndMayChangeTheTable) {
  x11::event_handlers handlers;
  std::vector<std::string> calls;
  x11::event_handlers::subscription first, second, third, added;
  first = handlers.add(XCB_PROPERTY_NOTIFY, [&](const xcb_generic_event_t&) {
    calls.push_back("first");
    if (!added) added = handlers.add(XCB_PROPERTY_NOTIFY, [&](const xcb_generic_event_t&) { calls.push_back("added"); });
  });
  second = handlers.add(XCB_PROPERTY_NOTIFY, [&](const xcb_generic_event_t&) {
    calls.push_back("second");
    second.reset();
    third.reset();
  });
  third = handlers.add(XCB_PROPERTY_NOTIFY, [&](const xcb_generic_event_t&) { calls.push_back("third"); });
  const auto other = handlers.add(XCB_SELECTION_NOTIFY, [&](const xcb_generic_event_t&) { calls.push_back("other"); });

  EXPECT_EQ(handlers.dispatch(event_of(XCB_PROPERTY_NOTIFY)), 2u);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  calls.clear();
  EXPECT_EQ(handlers.dispatch(event_of(XCB_PROPERTY_NOTIFY | 0x80)), 2u);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
  calls.clear();
  EXPECT_EQ(handlers.dispatch(event_of(XCB_KEY_PRESS)), 0u);
  EXPECT_TRUE(calls.empty());

  // A subscription moved on keeps its handler; the last one to go removes it.
  x11::event_handlers::subscription moved = std::move(first);
  EXPECT_FALSE(first);
  first.reset();
  EXPECT_EQ(handlers.dispatch(event_of(XCB_PROPERTY_NOTIFY)), 2u);
  moved.reset();
  added.reset();
  EXPECT_EQ(handlers.dispatch(event_of(XCB_PROPERTY_NOTIFY)), 0u);
}

// What a handler throws is logged and the handlers after it still run.
TEST(X11EventHandlers, LogsWhatAHandlerThrows) {
  x11::event_handlers handlers;
  log_capture log;
  bool later_ran = false;
  const auto failing =
      handlers.add(XCB_SELECTION_NOTIFY, [](const xcb_generic_event_t&) { throw vopa::exception("no target"); });
  const auto later = handlers.add(XCB_SELECTION_NOTIFY, [&](const xcb_generic_event_t&) { later_ran = true; });
  EXPECT_EQ(handlers.dispatch(event_of(XCB_SELECTION_NOTIFY)), 2u);
  EXPECT_TRUE(later_ran);
  const std::vector<std::string> lines = log.matching("x11 event handler: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no target"), std::string::npos) << lines[0];
}

// Removing a handler from another thread while it runs returns only after
// it has returned, so its owner may go at once.
TEST(X11EventHandlers, RemovalWaitsForARunningCall) {
  x11::event_handlers handlers;
  std::atomic<bool> entered{false}, release{false}, exited{false};
  auto running = handlers.add(91, [&](const xcb_generic_event_t&) {
    entered = true;
    qor_test::wait_until([&] { return release.load(); }, 10s);
    exited = true;
  });
  std::thread dispatcher([&] { handlers.dispatch(event_of(91)); });
  ASSERT_TRUE(qor_test::wait_until([&] { return entered.load(); }, 10s));
  std::atomic<bool> exited_when_removed{false};
  std::thread remover([&] {
    running.reset();
    exited_when_removed = exited.load();
  });
  release = true;
  remover.join();
  dispatcher.join();
  EXPECT_TRUE(exited_when_removed);
  EXPECT_EQ(handlers.dispatch(event_of(91)), 0u);
}

}  // namespace
