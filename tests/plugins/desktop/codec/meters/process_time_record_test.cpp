/*
 * Subtracts pairs of processor-time records and checks the system, user and wall differences that
 * come out. Hand-made pairs pin the exact numbers, including pairs that can't be compared and
 * therefore give zeros. Live records of the thread and of the process then show that real times
 * move forward and pass through the same subtraction.
 */
#include "meters/process_time_record.h"

#include <gtest/gtest.h>

#include "runtime/hardware_threads.h"

namespace {

using jorm::process_time_record;

struct diff_case {
  const char* name;
  process_time_record older;
  process_time_record newer;
  bool scale_by_cores;
  std::uint64_t system, user, wall;  // wall before scaling by cores
};

TEST(process_time_diff, differences_by_kind_wall_and_load) {
  constexpr bool thread = process_time_record::thread_kind;
  constexpr bool process = process_time_record::process_kind;
  const std::uint64_t cores = static_cast<std::uint64_t>(vopa::hardware_threads());
  // A record lists kind, system, user and wall. When busy time exceeds wall time, wall is raised
  // to the busy sum: 70 + 80 = 150 replaces 100, so a load computed from the results stays within
  // one.
  const diff_case cases[] = {
      {"plain", {thread, 100, 200, 1000}, {thread, 150, 400, 2000}, false, 50, 200, 1000},
      {"kinds_differ", {thread, 100, 200, 1000}, {process, 150, 400, 2000}, false, 0, 0, 0},
      {"wall_stands_still", {thread, 100, 200, 1000}, {thread, 150, 400, 1000}, false, 0, 0, 0},
      {"wall_goes_back", {process, 100, 200, 1000}, {process, 150, 400, 900}, false, 0, 0, 0},
      {"busier_than_wall_raises_wall",
       {thread, 0, 0, 0},
       {thread, 70, 80, 100},
       false,
       70,
       80,
       150},
      // Over 2147 s of thread time in microseconds: beyond 32 bits.
      {"beyond_32_bits",
       {thread, 0, 2147000000ull, 0},
       {thread, 5000000000ull, 9000000000ull, 20000000000ull},
       false,
       5000000000ull,
       6853000000ull,
       20000000000ull},
  };
  for (const diff_case& c : cases) {
    // Starting from 1 shows that the zeros of an incomparable pair are written by the function and
    // not left over.
    std::uint64_t system = 1, user = 1, wall = 1;
    jorm::process_time_diff(c.older, c.newer, system, user, wall, c.scale_by_cores);
    EXPECT_EQ(system, c.system) << c.name;
    EXPECT_EQ(user, c.user) << c.name;
    EXPECT_EQ(wall, c.wall) << c.name;
  }

  // Scaled by cores the wall time counts once per hardware thread, and the
  // busy time is compared with that.
  std::uint64_t system, user, wall;
  // The busy time is 30 + 60 = 90, so with one hardware thread the wall stays 100, and with eight
  // it is 800.
  jorm::process_time_diff({thread, 0, 0, 0}, {thread, 30, 60, 100}, system, user, wall, true);
  EXPECT_EQ(wall, std::max<std::uint64_t>(100 * cores, 90));
}

// Spins until the thread's own processor time has moved on.
template <class F>
process_time_record busy_until(bool kind, F&& moved_on) {
  // Volatile keeps the compiler from dropping the loop, which has to burn real processor time.
  volatile std::uint64_t sink = 0;
  for (;;) {
    for (int i = 0; i < 100000; ++i) sink = sink + static_cast<std::uint64_t>(i);
    process_time_record now(kind);
    if (moved_on(now)) return now;
  }
}

TEST(process_time_record, samples_of_the_thread_and_of_the_process_move_forward) {
  for (const bool kind : {process_time_record::thread_kind, process_time_record::process_kind}) {
    const process_time_record first(kind);
    EXPECT_EQ(first.kind, kind);
    const process_time_record later = busy_until(kind, [&](const process_time_record& r) {
      // Both conditions matter: a wall time that stood still would make the difference all zeros
      // and fail the check below.
      return r.user + r.system > first.user + first.system && r.wall > first.wall;
    });
    std::uint64_t system, user, wall;
    jorm::process_time_diff(first, later, system, user, wall, false);
    EXPECT_GT(system + user, 0u);
    // Holds for a process busy on several threads too, since the wall is raised to the busy sum.
    EXPECT_GE(wall, system + user);
  }
}

}  // namespace
