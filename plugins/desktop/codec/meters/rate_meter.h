#pragma once

#include <cstdint>
#include <deque>

namespace jorm {

// Values over time (bytes, pixels) in a sliding window of the last 30 s of
// the relative clock. Samples that leave the window add to a running sum, so
// the total stays known; the window never drops below 2 samples, so a rate
// can always be taken from its ends.
class rate_meter {
 public:
  struct sample {
    std::int64_t time_ms;
    std::int64_t value;
  };

  // A sample stays while it is at most this much older than the newest.
  static constexpr std::int64_t window_ms = 30000;

  // Records value now and ages out the samples past the window.
  void add(std::int64_t value);

  // The sum of the values that have left the window.
  std::uint64_t dropped_sum() const { return m_dropped_sum; }
  // The samples in the window, oldest first.
  const std::deque<sample>& samples() const { return m_samples; }

 private:
  std::uint64_t m_dropped_sum = 0;
  std::deque<sample> m_samples;
};

}  // namespace jorm
