/*
 * Samples processor time together with wall time and turns two samples into differences. The
 * constructor asks x_process_times when it is set and the system otherwise; process_time_diff then
 * subtracts an older record from a newer one. The two kinds count in different units, so only
 * records of the same kind are compared.
 */
#include "meters/process_time_record.h"

#include <sys/resource.h>
#include <sys/times.h>
#include <time.h>

#include "base/exception.h"
#include "runtime/hardware_threads.h"

namespace jorm {
namespace {

std::uint64_t microseconds(const timeval& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000u + static_cast<std::uint64_t>(t.tv_usec);
}

// The calling thread's user and system time and the monotonic clock, in
// microseconds.
bool thread_times(std::uint64_t& system, std::uint64_t& user, std::uint64_t& wall) {
  rusage usage{};
  timespec now{};
  if (getrusage(RUSAGE_THREAD, &usage) != 0 || clock_gettime(CLOCK_MONOTONIC, &now) != 0)
    return false;
  system = microseconds(usage.ru_stime);
  user = microseconds(usage.ru_utime);
  wall = static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
  return true;
}

// The process's times and the elapsed time, in clock ticks.
bool process_times(std::uint64_t& system, std::uint64_t& user, std::uint64_t& wall) {
  tms t{};
  // The value times() returns counts from an arbitrary point, so only the difference between two
  // samples means anything.
  const clock_t elapsed = times(&t);
  if (elapsed == static_cast<clock_t>(-1)) return false;
  system = static_cast<std::uint64_t>(t.tms_stime);
  user = static_cast<std::uint64_t>(t.tms_utime);
  wall = static_cast<std::uint64_t>(elapsed);
  return true;
}

}  // namespace

std::atomic<process_times_source> x_process_times{nullptr};

process_time_record::process_time_record(bool of_kind) : kind(of_kind) {
  // Loaded once, so that the test for null and the call use the same pointer even if another
  // thread changes the source in between.
  const process_times_source source = x_process_times.load();
  const bool taken = source          ? source(of_kind, system, user, wall)
                     : of_kind == thread_kind ? thread_times(system, user, wall)
                                              : process_times(system, user, wall);
  if (!taken) throw vopa::exception::function("process_time_record");
}

void process_time_diff(const process_time_record& older, const process_time_record& newer,
                       std::uint64_t& system, std::uint64_t& user, std::uint64_t& wall,
                       bool scale_by_cores) {
  system = user = wall = 0;
  // The subtractions below are unsigned: a wall time that went backwards would wrap to a huge
  // value.
  if (older.kind != newer.kind || newer.wall <= older.wall) return;
  wall = newer.wall - older.wall;
  system = newer.system - older.system;
  user = newer.user - older.user;
  if (scale_by_cores) wall *= static_cast<std::uint64_t>(vopa::hardware_threads());
  // With system 30, user 50 and wall 60, wall becomes 80 and the ratios come to 0.375 and 0.625.
  if (system + user > wall) wall = system + user;
}

}  // namespace jorm
