#pragma once

#include "runtime/executor.h"

namespace qor_tesna {

// The session layer's three process-wide executors. Each runs one item at a
// time in posting order on a single thread, which is what serialises the
// work given to it: the status machine (POOL_STATUS), the connection steps
// with their blocking control calls (POOL_CONNECT), the plug-in host's work
// of all sessions (POOL_PLUGINS).
enum ThreadPool { POOL_STATUS = 0, POOL_CONNECT = 1, POOL_PLUGINS = 2 };

// The executor of the pool; null before session::startup and for a value
// outside the enumeration.
vopa::executor* get_executor(ThreadPool pool);

}  // namespace qor_tesna
