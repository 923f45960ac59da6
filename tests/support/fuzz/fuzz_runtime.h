#pragma once

namespace qor::fuzz {

// Starts the runtime as the host, once per process, for the targets whose
// parsers need it (byte buffers, the clocks, the error log). Call it from
// LLVMFuzzerInitialize; the runtime lives until the process ends.
void start_runtime();

}  // namespace qor::fuzz
