/*
 * Reads the system's monotonic and wall clocks and converts between timespec, nanoseconds,
 * milliseconds and seconds. A relative reading is the monotonic clock minus an origin kept in a
 * static. The millisecond readings come from a hook when one is set, and the readings in seconds
 * build on them, so they follow the hooks too.
 */
#include "runtime/time_base.h"

#include <chrono>
#include <limits>
#include <thread>

#include "base/exception.h"
#include "runtime/runtime_hooks.h"

namespace vopa {

namespace {

constexpr long long ns_per_ms = 1000000;
constexpr long long ns_per_s = 1000000000;

long long monotonic_ns() {
  timespec ts;
  clock_monotonic(ts);
  return get_ns(ts);
}

// The monotonic time at which the relative clock stood at 0: fixed by the
// first reading, which start-up makes in init_timer.
long long relative_origin_ns() {
  // If this first reading throws, the static stays unset and the next call tries again.
  static const long long origin = monotonic_ns();
  return origin;
}

long long wall_clock_ms() {
  timespec ts;
  clock_realtime(ts);
  return get_ns(ts) / ns_per_ms;
}

}  // namespace

long long relative_time() {
  // Loaded once, so the pointer that is tested is also the one that is called.
  if (long long (*hook)() = x_relative_time.load()) return hook();
  // Fetched before the clock is read again: inside one expression the order is open, and a first
  // call could then come out negative.
  const long long origin = relative_origin_ns();
  return get_ms_from_ns(monotonic_ns() - origin);
}

void relative_pause(long long ms) {
  if (void (*hook)(long long) = x_relative_pause.load()) return hook(ms);
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

long long absolute_system_time() {
  if (x_absolute_system_time) return x_absolute_system_time();
  return wall_clock_ms();
}

long long absolute_time() {
  if (x_absolute_time) return x_absolute_time();
  return wall_clock_ms();
}

long absolute_time_t() { return static_cast<long>(absolute_time() / 1000); }

long relative_time_t() { return static_cast<long>(relative_time() / 1000); }

long long to_timer_t(long seconds) {
  // The division rounds down to 1152921504606846, so a product within the limit stays below
  // max_timer_ms.
  constexpr long long limit = max_timer_ms / 1000;
  if (seconds > limit) return max_timer_ms;
  if (seconds < -limit) return -max_timer_ms;
  return static_cast<long long>(seconds) * 1000;
}

void clock_realtime(timespec& ts) {
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) throw exception::function("clock_realtime");
}

void clock_monotonic(timespec& ts) {
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) throw exception::function("clock_monotonic");
}

void add_ms(timespec& ts, long long ms) {
  // The remainder has the sign of ms, so one carry is enough: 10.2 s plus -1500 ms gives
  // -300000000 ns, which becomes 700000000 with carry -1, and 10 - 1 - 1 = 8 s.
  long long nsec = ts.tv_nsec + (ms % 1000) * ns_per_ms;
  long long carry = 0;
  if (nsec >= ns_per_s) {
    nsec -= ns_per_s;
    carry = 1;
  } else if (nsec < 0) {
    nsec += ns_per_s;
    carry = -1;
  }
  time_t sec;
  // The carry never points against the sign of ms, so that sign tells which end of time_t was
  // passed.
  if (__builtin_add_overflow(ts.tv_sec, ms / 1000 + carry, &sec)) {
    ts.tv_sec = ms > 0 ? std::numeric_limits<time_t>::max() : std::numeric_limits<time_t>::min();
    ts.tv_nsec = ms > 0 ? ns_per_s - 1 : 0;
    return;
  }
  ts.tv_sec = sec;
  ts.tv_nsec = static_cast<long>(nsec);
}

long long get_ns(const timespec& ts) {
  return static_cast<long long>(ts.tv_sec) * ns_per_s + ts.tv_nsec;
}

long long get_ms_from_ns(long long ns) { return ns / ns_per_ms; }

void init_unixtime() {
  tzset();
  // Every Linux kernel has the monotonic clock; a failing probe leaves the
  // failure to the first reading of the relative clock.
  try {
    timespec probe;
    clock_monotonic(probe);
  } catch (const exception&) {
  }
}

void init_timer() { relative_origin_ns(); }

}  // namespace vopa
