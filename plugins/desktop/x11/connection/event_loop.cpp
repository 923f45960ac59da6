#include "connection/event_loop.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "base/exception.h"
#include "base/fmt.h"
#include "log/errlog.h"
#include "runtime/notify_sink.h"

namespace x11 {
namespace {

const char* const kArea = "x11 event loop";

}  // namespace

event_loop::event_loop(connection& x) : m_x(x) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw vopa::exception::system_error("x11 event loop", "pipe2");
  m_wake_read = ends[0];
  m_wake_write = ends[1];
}

event_loop::~event_loop() {
  end();
  ::close(m_wake_read);
  ::close(m_wake_write);
}

event_loop::subscription event_loop::on_event(uint8_t kind, handler h) { return m_handlers.add(kind, std::move(h)); }

event_loop::subscription event_loop::on_extension_event(extension which, uint8_t offset, handler h) {
  const extension_info& info = m_x.extensions()[which];
  if (!info.present) {
    vopa::exception e = vopa::exception::function("on_extension_event");
    e.stream() << " the X server lacks " << extension_name(which);
    throw e;
  }
  return m_handlers.add(static_cast<uint8_t>(info.first_event + offset), std::move(h));
}

bool event_loop::post(std::function<void()> function) {
  bool refused = false;
  bool wake_now = false;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_ended) {
      refused = true;
    } else {
      m_posted.push_back(std::move(function));
      wake_now = !std::exchange(m_wake_pending, true);
    }
  }
  // A refused function goes at the end of this scope, outside the lock: what
  // it holds may post in turn.
  if (refused) return false;
  if (wake_now) wake();
  return true;
}

namespace {

// Where a call's outcome meets its waiting caller. Only text crosses the
// threads, never the exception object itself.
struct call_outcome {
  std::mutex mutex;
  std::condition_variable settled;
  bool done = false;
  bool ran = false;
  std::optional<std::string> failure;

  void settle(bool has_run, std::optional<std::string> what) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (done) return;
      done = true;
      ran = has_run;
      failure = std::move(what);
    }
    settled.notify_all();
  }
};

// Settles its outcome as not run when the posted function is dropped
// unrun, since then nothing else will.
struct call_ticket {
  explicit call_ticket(std::shared_ptr<call_outcome> o) : outcome(std::move(o)) {}
  ~call_ticket() { outcome->settle(false, std::nullopt); }
  call_ticket(const call_ticket&) = delete;
  call_ticket& operator=(const call_ticket&) = delete;

  const std::shared_ptr<call_outcome> outcome;
};

}  // namespace

void event_loop::run_and_wait(const std::function<void()>& function) {
  if (in_loop_thread()) {
    function();
    return;
  }
  auto outcome = std::make_shared<call_outcome>();
  auto ticket = std::make_shared<call_ticket>(outcome);
  const bool posted = post([ticket = std::move(ticket), &function] {
    std::optional<std::string> failure;
    try {
      function();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    ticket->outcome->settle(true, std::move(failure));
  });
  std::unique_lock<std::mutex> hold(outcome->mutex);
  if (posted) outcome->settled.wait(hold, [&] { return outcome->done; });
  if (!posted || !outcome->ran) {
    vopa::exception e = vopa::exception::function("call");
    e.stream() << " the X event loop has ended";
    throw e;
  }
  if (outcome->failure) throw vopa::exception(*outcome->failure);
}

bool event_loop::run() {
  m_thread = std::this_thread::get_id();
  const int x_fd = m_x.fd();
  bool stopped = true;
  for (;;) {
    bool worked = run_posted();
    worked = dispatch_events() || worked;
    if (m_x.broken()) {
      vopa::errlog(kArea).log(0, "the X connection broke");
      stopped = false;
      break;
    }
    if (m_stopping) break;
    xcb_flush(m_x.get());
    // What ran may have posted or pulled events into xcb's queue.
    if (worked) continue;
    pollfd watched[2] = {{x_fd, POLLIN, 0}, {m_wake_read, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) {
      vopa::errlog(kArea).log(0, vopa::format("poll failed: %1%", vopa::system_error_string()));
      stopped = false;
      break;
    }
  }
  end();
  m_thread = std::thread::id();
  return stopped;
}

void event_loop::stop() {
  m_stopping = true;
  wake();
}

bool event_loop::run_posted() {
  // The pipe is emptied before the queue is taken: a post that comes in
  // between leaves its byte, and the next poll wakes for it.
  char bytes[64];
  while (::read(m_wake_read, bytes, sizeof bytes) > 0) {
  }
  std::deque<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    due.swap(m_posted);
    m_wake_pending = false;
  }
  for (std::function<void()>& function : due) {
    if (m_stopping) break;
    if (function) vopa::notify_sink(kArea, [&] { function(); });
    function = nullptr;
  }
  // After a stop the rest goes unrun at the end of this scope.
  return !due.empty();
}

bool event_loop::dispatch_events() {
  bool any = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(m_x.get())) {
    any = true;
    const std::size_t ran = m_handlers.dispatch(*event);
    if (event_kind(*event) == 0 && ran == 0) {
      const auto& error = *reinterpret_cast<const xcb_generic_error_t*>(event);
      vopa::errlog(kArea).log(0, vopa::format("X error %1% for request %2%.%3% (sequence %4%)",
                                              int(error.error_code), int(error.major_code),
                                              int(error.minor_code), error.sequence));
    }
    std::free(event);
    if (m_stopping) break;
  }
  return any;
}

void event_loop::wake() {
  const char byte = 1;
  // A full pipe wakes the loop as well as one more byte would.
  while (::write(m_wake_write, &byte, 1) < 0 && errno == EINTR) {
  }
}

void event_loop::end() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_ended = true;
    dropped.swap(m_posted);
  }
}

}  // namespace x11
