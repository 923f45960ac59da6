#pragma once

#include "image/rect.h"
#include "trackers/activity_tracker.h"

namespace x11 {

// Whether the local user is moving the pointer: every position that is not
// where the viewer last put the pointer is a local movement, recorded with
// the relative clock; a movement of more than 50 pixels within 250 ms makes
// the user active for 3 seconds.
class local_activity {
 public:
  // current: the pointer now; injected: where the last injection put it
  // (both in the same coordinates).
  bool user_active(vopa_abi::Point current, vopa_abi::Point injected);

 private:
  jorm::activity_tracker m_tracker;
};

}  // namespace x11
