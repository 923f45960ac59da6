/*
 * Keeps the runtime in a function-local static, so later calls change nothing.
 */
#include "support/fuzz/fuzz_runtime.h"

#include "startup/init.h"

namespace qor::fuzz {

void start_runtime() { static vopa::init runtime(nullptr); }

}  // namespace qor::fuzz
