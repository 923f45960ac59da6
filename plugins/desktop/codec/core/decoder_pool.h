#pragma once

#include "runtime/executor.h"

namespace jorm {

// The executor of the thread pool every decoder of the process runs on: as
// many threads as hardware threads, each ending after 3000 ms idle. The pool
// is created on the first call and lives until the process ends.
vopa::executor decoder_pool_executor();

}  // namespace jorm
