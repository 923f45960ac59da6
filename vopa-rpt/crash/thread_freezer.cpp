#include "crash/thread_freezer.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/crash/crash_signals.h"
#include "platform/crash/thread_list.h"
#include "platform/crash/thread_registers.h"

namespace vopa {

namespace {

// How far a slot of context.threads has come.
enum slot_state : int {
  signalled,  // the thread was sent the freeze signal
  saving,     // its handler is copying its registers
  saved,      // its registers are complete
  abandoned,  // it did not report in time; its handler leaves the slot alone
};

// Passes over the thread list; each pass freezes the threads the one before
// did not see.
constexpr int max_passes = 4;

// The freeze in progress: null until the crash thread starts one, so that a
// stray freeze signal does nothing.
std::atomic<crash_context*> freezing{nullptr};
// Slots published to the freeze handlers: thread ids and states.
std::atomic<pid_t> slot_tid[crash_max_threads];
std::atomic<int> slot_states[crash_max_threads];
std::atomic<std::size_t> slot_count{0};

// Frozen threads write one byte each here.
int report_read = -1;
int report_write = -1;

// The thread list of one pass: the crash writers' list may be cut at this
// many threads, and each pass lists the threads afresh.
constexpr std::size_t list_capacity = 2 * crash_max_threads;
pid_t listed[list_capacity];

void on_freeze_signal(int, siginfo_t* info, void* context) {
  crash_context* crash = freezing.load(std::memory_order_acquire);
  // Only the crash thread of this process sends it, with tgkill.
  if (crash == nullptr || info->si_code != SI_TKILL || info->si_pid != ::getpid()) return;

  const pid_t self = platform::current_thread_id();
  const std::size_t count = slot_count.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < count; ++i) {
    if (slot_tid[i].load(std::memory_order_relaxed) != self) continue;
    int expected = signalled;
    if (slot_states[i].compare_exchange_strong(expected, saving)) {
      platform::save_registers(*static_cast<const ucontext_t*>(context), crash->threads[i].registers);
      slot_states[i].store(saved, std::memory_order_release);
      const char report = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(report_write, &report, 1);
    }
    break;
  }
  platform::wait_for_process_end(0);
}

long long monotonic_ms() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads up to `expected` reports, waiting no later than `deadline`; returns
// how many came.
std::size_t collect_reports(std::size_t expected, long long deadline) noexcept {
  std::size_t received = 0;
  char reports[64];
  while (received < expected) {
    const long long left = deadline - monotonic_ms();
    if (left <= 0) break;
    pollfd readable{report_read, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    std::size_t wanted = expected - received;
    if (wanted > sizeof(reports)) wanted = sizeof(reports);
    const ssize_t got = ::read(report_read, reports, wanted);
    if (got > 0) received += static_cast<std::size_t>(got);
    else if (got < 0 && errno != EINTR && errno != EAGAIN) break;
  }
  return received;
}

bool has_slot(pid_t tid, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i)
    if (slot_tid[i].load(std::memory_order_relaxed) == tid) return true;
  return false;
}

// Publishes slot `index` for `tid` and sends the thread the freeze signal;
// false (and the slot withdrawn) when the thread is gone.
bool freeze_thread(crash_context& context, std::size_t index, pid_t tid) noexcept {
  context.threads[index].tid = tid;
  context.threads[index].registers.available = false;
  slot_states[index].store(signalled, std::memory_order_relaxed);
  slot_tid[index].store(tid, std::memory_order_relaxed);
  slot_count.store(index + 1, std::memory_order_release);
  if (platform::signal_thread(tid, platform::freeze_signal()) == 0) return true;
  slot_count.store(index, std::memory_order_release);
  slot_tid[index].store(0, std::memory_order_relaxed);
  return false;
}

// The calling thread is not frozen, but its registers belong in the report
// too; getcontext gives them in the form a signal handler sees.
void save_own_registers(crash_context& context, std::size_t index, pid_t self) noexcept {
  ucontext_t own;
  context.threads[index].tid = self;
  if (::getcontext(&own) == 0) platform::save_registers(own, context.threads[index].registers);
  slot_states[index].store(saved, std::memory_order_relaxed);
  slot_tid[index].store(self, std::memory_order_relaxed);
  slot_count.store(index + 1, std::memory_order_release);
}

}  // namespace

bool install_thread_freezer() noexcept {
  int report[2];
  if (::pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  sigset_t all;
  sigfillset(&all);
  const int signal = platform::freeze_signal();
  if (!platform::install_signal_action({&signal, 1}, on_freeze_signal, all)) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    errno = error;
    return false;
  }
  report_read = report[0];
  report_write = report[1];
  return true;
}

void freeze_other_threads(crash_context& context) noexcept {
  const pid_t self = platform::current_thread_id();
  const long long deadline = monotonic_ms() + freeze_timeout_ms;
  freezing.store(&context, std::memory_order_release);

  std::size_t count = 0;
  save_own_registers(context, count++, self);

  std::size_t outstanding = 0;
  for (int pass = 0; pass < max_passes; ++pass) {
    const ssize_t found = platform::list_threads(listed, list_capacity);
    std::size_t frozen_now = 0;
    for (ssize_t i = 0; i < found && count < crash_max_threads; ++i) {
      const pid_t tid = listed[i];
      if (tid == context.crashed_thread || has_slot(tid, count)) continue;
      if (freeze_thread(context, count, tid)) {
        ++count;
        ++frozen_now;
      }
    }
    outstanding += frozen_now;
    outstanding -= collect_reports(outstanding, deadline);
    if (frozen_now == 0) break;
  }

  // Late threads must not write into the context while the writers read
  // it; one caught copying its registers right now is let finish.
  for (std::size_t i = 0; i < count; ++i) {
    int expected = signalled;
    if (slot_states[i].compare_exchange_strong(expected, abandoned)) continue;
    while (slot_states[i].load(std::memory_order_acquire) == saving) ::sched_yield();
  }
  context.thread_count = count;
}

}  // namespace vopa
