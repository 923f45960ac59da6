/*
 * Runs init_random on the calling thread, and only on request.
 */
#include "runtime/foreign_thread.h"

#include "runtime/random.h"

namespace vopa {

void foreign_thread(bool seed) {
  if (seed) init_random();
}

}  // namespace vopa
