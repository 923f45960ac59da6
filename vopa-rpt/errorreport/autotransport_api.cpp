/*
 * Keeps the process's transport table in one atomic pointer, so installing and reading it need no
 * lock.
 */
#include "errorreport/autotransport_api.h"

#include <atomic>

namespace vopa {

namespace {
std::atomic<const autotransport_api*> installed{nullptr};
}

void install_autotransport_api(const autotransport_api* api) { installed.store(api); }

const autotransport_api* installed_autotransport_api() { return installed.load(); }

}  // namespace vopa
