#pragma once

#include "runtime/rec_mutex.h"

namespace riro {

// Starts the riro layer; the main program makes one and keeps it for the
// life of the process. Nothing in the layer's text helpers, token reader or
// codecs needs it.
class init {
 public:
  init();
  init(const init&) = delete;
  init& operator=(const init&) = delete;
};

// Creates the layer's own lock, once.
void util_init();
// The layer's lock; util_init must have run.
vopa::rec_mutex& util_lock();

}  // namespace riro
