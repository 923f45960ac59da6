/*
 * Runs init_random on the calling thread when asked to, otherwise does nothing.
 */
#include "crash/foreign_thread.h"

#include "base/random.h"

namespace vopa {

void foreign_thread(bool seed) {
  if (seed) init_random();
}

}  // namespace vopa
