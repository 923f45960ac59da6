#include "watchdog/terminate_handler.h"

#include <errno.h>
#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>

#include "base/exception.h"
#include "runtime/thread.h"
#include "crash/process_end.h"

namespace vopa {

namespace {

// The handler may use only lock-free atomics and async-signal-safe calls:
// a POSIX semaphore's sem_post is one, vopa::semaphore::post is not.
static_assert(std::atomic<bool>::is_always_lock_free);

sem_t wake;                           // posted once, by the first signal
std::atomic<bool> signalled{false};   // a termination signal has come
std::atomic<bool> registered{false};  // on_terminate has been called
void (*termination_function)() = nullptr;

constexpr int termination_signals[] = {SIGHUP, SIGINT, SIGTERM};

// The process cannot be told to end in order: it ends now, as a crash, so
// that the crash files tell why.
[[noreturn]] void end_at_once() { drop_dead(); }

void termination_signal(int) {
  if (signalled.exchange(true)) return;
  const int saved_errno = errno;
  if (::sem_post(&wake) != 0) end_at_once();
  errno = saved_errno;
}

class terminate_thread : public thread {
 public:
  terminate_thread() : thread(true, "", 0) {}

  void run() override {
    while (::sem_wait(&wake) != 0) {
      if (errno != EINTR) throw exception::system_error("terminate_thread", "sem_wait");
    }
    termination_function();
  }
};

}  // namespace

void on_terminate(void (*function)(), void*) {
  if (!function || registered.exchange(true)) throw exception::function("on_terminate");
  termination_function = function;
  if (::sem_init(&wake, 0, 0) != 0) throw exception::system_error("on_terminate", "sem_init");

  auto* waiter = new terminate_thread;
  try {
    waiter->detach(thread::normal);
  } catch (...) {
    delete waiter;  // never started, so still ours
    throw;
  }

  struct sigaction action = {};
  action.sa_handler = termination_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal_number : termination_signals) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : termination_signals) {
    if (::sigaction(signal_number, &action, nullptr) != 0)
      throw exception::system_error("on_terminate", "sigaction");
  }
}

}  // namespace vopa
