#pragma once

#include <atomic>
#include <cstdint>

namespace jorm {

// One sample of processor time: of the calling thread (thread kind, all in
// microseconds) or of the whole process (process kind, all in clock ticks of
// times()).
class process_time_record {
 public:
  static constexpr bool thread_kind = true;
  static constexpr bool process_kind = false;

  // Takes a sample of the given kind; throws the function exception
  // "process_time_record" when the system refuses.
  explicit process_time_record(bool of_kind);
  // A record with the given times, as taken elsewhere.
  process_time_record(bool of_kind, std::uint64_t system_time, std::uint64_t user_time,
                      std::uint64_t wall_time)
      : system(system_time), user(user_time), wall(wall_time), kind(of_kind) {}

  std::uint64_t system = 0;
  std::uint64_t user = 0;
  std::uint64_t wall = 0;
  bool kind = thread_kind;
};

// Where samples come from when set: tests that drive the encoder's clock
// give it a processor that is never busy, so its pacing does not follow the
// load of the machine running them. Fills system, user and wall for the
// kind; false when no sample can be taken. Null: the system's figures.
using process_times_source = bool (*)(bool kind, std::uint64_t& system, std::uint64_t& user,
                                      std::uint64_t& wall);
extern std::atomic<process_times_source> x_process_times;

// The system, user and wall time between older and newer; all 0 unless both
// have the same kind and wall time went forward. With scale_by_cores the wall
// time counts once per hardware thread. The wall time is raised to system +
// user when they exceed it, so the two ratios never add up to more than 1.
void process_time_diff(const process_time_record& older, const process_time_record& newer,
                       std::uint64_t& system, std::uint64_t& user, std::uint64_t& wall,
                       bool scale_by_cores);

}  // namespace jorm
