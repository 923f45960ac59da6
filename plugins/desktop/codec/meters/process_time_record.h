#pragma once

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

// The system, user and wall time between older and newer; all 0 unless both
// have the same kind and wall time went forward. With scale_by_cores the wall
// time counts once per hardware thread. The wall time is raised to system +
// user when they exceed it, so the two ratios never add up to more than 1.
void process_time_diff(const process_time_record& older, const process_time_record& newer,
                       std::uint64_t& system, std::uint64_t& user, std::uint64_t& wall,
                       bool scale_by_cores);

}  // namespace jorm
