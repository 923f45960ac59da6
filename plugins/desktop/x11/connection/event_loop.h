#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "connection/connection.h"
#include "connection/event_handlers.h"

namespace x11 {

// The event loop of the encoder proxy's main thread: it waits on the X
// connection's socket and on a wake pipe, hands every X event to the
// handlers registered for its kind, and runs the functions other threads
// post to it. The drivers' callbacks (damage, cursor and selection changes,
// property changes of a clipboard transfer) and their work that must happen
// on the main thread run here.
//
//   x11::connection x;
//   x11::event_loop loop(x);
//   auto damage = loop.on_extension_event(x11::extension::damage, XCB_DAMAGE_NOTIFY, ...);
//   loop.run();                       // on the main thread, until stop()
//
// Requests made on the loop's connection by another thread that waits for
// a reply may pull events into xcb's queue while the loop sleeps; such a
// thread posts a function afterwards (an empty one will do) so that the
// loop looks.
class event_loop {
 public:
  using handler = event_handlers::handler;
  using subscription = event_handlers::subscription;

  // The connection must outlive the loop.
  explicit event_loop(connection& x);
  // Drops functions that never ran. The loop must not be running.
  ~event_loop();
  event_loop(const event_loop&) = delete;
  event_loop& operator=(const event_loop&) = delete;

  connection& x() const { return m_x; }

  // Handlers, from any thread (event_handlers says when a removed one is
  // sure not to run any more). on_event: a core event's code
  // (XCB_PROPERTY_NOTIFY, XCB_SELECTION_REQUEST ...), 0 for X errors. X
  // errors that no handler takes are logged.
  subscription on_event(uint8_t kind, handler h);
  // The event at that offset from the extension's first event
  // (XCB_DAMAGE_NOTIFY, XCB_XFIXES_CURSOR_NOTIFY ...; XKEYBOARD sends all
  // its events at offset 0 with their own kind in the second byte). Throws
  // vopa::exception when the server lacks the extension.
  subscription on_extension_event(extension which, uint8_t offset, handler h);

  // Runs the function on the loop's thread after those posted before it.
  // From any thread; an empty function only wakes the loop. What it throws
  // is logged and dropped. False, with the function dropped at once, once
  // the loop has ended.
  bool post(std::function<void()> function);

  // Runs the function on the loop's thread and waits for its result; on the
  // loop's own thread it runs at once. What the function throws comes back
  // as a vopa::exception with the same text. Throws vopa::exception when
  // the loop ends before running it.
  template <class F>
  std::invoke_result_t<F&> call(F f) {
    using result = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<result>) {
      run_and_wait([&] { f(); });
    } else {
      std::optional<result> value;
      run_and_wait([&] { value.emplace(f()); });
      return std::move(*value);
    }
  }

  // True on the thread inside run().
  bool in_loop_thread() const { return m_thread.load() == std::this_thread::get_id(); }

  // Runs on the calling thread until stop() or until the X connection
  // breaks (logged); then the loop has ended: functions not run yet are
  // dropped and later posts refused. True after stop(), false when the
  // connection broke. Runs only once.
  bool run();

  // Makes run() return as soon as the function or handler it is running
  // returns; from any thread, also from inside the loop and before run().
  void stop();

 private:
  void run_and_wait(const std::function<void()>& function);
  // Runs what was posted; true when anything ran.
  bool run_posted();
  // Hands every event xcb has to the handlers; true when any came.
  bool dispatch_events();
  void wake();
  void end();

  connection& m_x;
  event_handlers m_handlers;
  int m_wake_read = -1;
  int m_wake_write = -1;

  std::mutex m_mutex;
  std::deque<std::function<void()>> m_posted;
  bool m_wake_pending = false;  // a byte is in the pipe for m_posted
  bool m_ended = false;
  std::atomic<bool> m_stopping{false};
  std::atomic<std::thread::id> m_thread{};
};

}  // namespace x11
