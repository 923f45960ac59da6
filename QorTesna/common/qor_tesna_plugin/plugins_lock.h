#pragma once

#include "runtime/rec_mutex.h"

namespace qor_tesna {

// plugin_def::g_plugins_mtx once the host's start-up has made it; before
// that (tools and tests without the host) a mutex of this library's own.
vopa::rec_mutex& plugins_lock();

}  // namespace qor_tesna
