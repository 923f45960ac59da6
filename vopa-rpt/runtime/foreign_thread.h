#pragma once

namespace vopa {

// When `seed` is true, seeds the system's rand and random generators
// (init_random); when false, does nothing.
void foreign_thread(bool seed);

}  // namespace vopa
