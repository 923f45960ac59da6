#pragma once

#include <cstdint>

namespace jorm {

// The dead-key state of the viewer's keyboard, one for the process: a dead
// key typed in one view combines with the next key typed in any view. Only
// the GUI thread touches it.
struct dead_key_state {
  // A dead key was swallowed; the next key goes through the layout.
  bool pending = false;
  // The layout translation's own state between calls (macOS).
  std::uint32_t layout_state = 0;
};

dead_key_state& dead_keys();

}  // namespace jorm
