#include "runtime/thread.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "log/errlog.h"
#include "base/exception.h"
#include "base/fmt.h"
#include "runtime/runtime_hooks.h"
#include "platform/crash/alt_signal_stack.h"

namespace vopa {

namespace {

// Detached threads get at most this much stack, which leaves room for the
// alternate signal stacks of the crash handler.
constexpr std::size_t max_stack_size = 2097152;

// The module's thread bookkeeping. Created once and never destroyed: threads
// may still end while the process exits.
struct bookkeeping {
  rec_mutex mutex;
  int running = 0;
  int highest = 0;
  pthread_attr_t detached;

  bookkeeping() {
    if (pthread_attr_init(&detached) != 0 ||
        pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED) != 0)
      throw exception::function("init_thread");
    std::size_t stack = 0;
    if (pthread_attr_getstacksize(&detached, &stack) == 0 && stack > max_stack_size &&
        pthread_attr_setstacksize(&detached, max_stack_size) != 0)
      throw exception::function("init_thread");
  }
};

bookkeeping& books() {
  static bookkeeping* const b = new bookkeeping;
  return *b;
}

std::atomic<bool> print_threads_on{false};

// Set while this thread logs a failed start, so that a log writer that
// cannot start its own thread does not report that failure again and again.
thread_local bool reporting_start_failure = false;

void log_start_failure(const std::string& line) {
  if (reporting_start_failure) return;
  reporting_start_failure = true;
  try {
    errlog("thread startup").log(0, line);
  } catch (...) {
  }
  reporting_start_failure = false;
}

std::string thread_name_of(const std::string& name, int n) {
  return name.empty() ? name : name + ":" + std::to_string(n);
}

}  // namespace

thread::thread(bool auto_delete, std::string name, int n)
    : m_name(thread_name_of(name, n)), m_done(0, 1), m_auto_delete(auto_delete) {}

thread::~thread() {
#ifdef VOPA_LOCK_CHECKS
  if (!m_done.wait_ms(0)) {
    std::fprintf(stderr,
                 "vopa: thread object '%s' destroyed while its run() is still going; its class "
                 "must end run() and call synchronize() in its own destructor\n",
                 m_name.c_str());
    std::abort();
  }
#else
  m_done.wait();
#endif
}

void thread::detach(priority) {
  try {
    int error;
    {
      rec_lock hold(books().mutex);
      if (m_started) throw exception::function("detach");
      error = pthread_create(&m_handle, &books().detached, start, this);
      if (error == 0) {
        m_started = true;
        bookkeeping& b = books();
        if (b.running++ >= b.highest) b.highest = b.running;
        // The new thread waits for the bookkeeping mutex before run(), so
        // this cannot race with its post, and an auto-deleting object is
        // not touched once the mutex is released.
        m_done.wait();
        return;
      }
    }
    log_start_failure(format("pthread_create failed: %1%", safe_strerror(error)));
    throw exception::function("detach");
  } catch (...) {
    const int count = std::atomic_ref<int>(*thread_startup_error).fetch_add(1) + 1;
    log_start_failure(format("error count: %1%", count));
    throw;
  }
}

void thread::synchronize() {
  m_done.wait();
  m_done.post();
}

void* thread::start(void* arg) {
  auto* self = static_cast<thread*>(arg);
  { rec_lock wait_for_detach(books().mutex); }
  // Room for the crash handler's signals when this thread's stack runs out.
  platform::alt_signal_stack signal_stack;

  if (!self->m_name.empty()) pthread_setname_np(pthread_self(), self->m_name.substr(0, 15).c_str());
  self->run_guarded();

  const bool auto_delete = self->m_auto_delete;
  self->m_done.post();
  if (auto_delete) delete self;

  rec_lock hold(books().mutex);
  --books().running;
  return nullptr;
}

// An exception that leaves run() would end the process; it is logged and
// dropped instead, and the thread ends as if run() had returned.
void thread::run_guarded() {
  std::string failure;
  try {
    run();
    return;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  try {
    errlog("thread").log(0, format("run() of thread '%1%' ended with an exception: %2%", m_name,
                                   failure));
  } catch (...) {
  }
}

pthread_t get_current_thread_id() { return pthread_self(); }

void print_threads(bool on) { print_threads_on.store(on); }

rec_mutex& thread_bookkeeping_mutex() { return books().mutex; }

thread_counts current_thread_counts() {
  rec_lock hold(books().mutex);
  return {books().running, books().highest};
}

void init_thread() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  books();
}

}  // namespace vopa
