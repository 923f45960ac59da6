#pragma once

#include <cstdint>
#include <deque>

#include "image/rect.h"

namespace jorm {

// Notices the sharing side's own user moving the pointer: a burst is a
// movement of more than 50 pixels (squared spread of x and y at least 2501)
// within 250 ms, and the user counts as active for 3000 ms after a burst.
// Times are the low 32 bits of the relative clock, in milliseconds.
class activity_tracker {
 public:
  // Records one local pointer position seen at time.
  void add_mouse(vopa_abi::Point position, std::uint32_t time);
  // Whether the last burst is less than 3000 ms old on the relative clock.
  bool is_active() const;

 private:
  struct sample {
    std::uint32_t time;
    vopa_abi::Point position;
  };
  std::deque<sample> m_recent;
  std::uint32_t m_last_burst = 0;
  bool m_burst_seen = false;
};

}  // namespace jorm
