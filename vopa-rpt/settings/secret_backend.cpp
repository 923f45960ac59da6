/*
 * Keeps the process's one keychain store behind a mutex and hands out shared_ptr copies, so a
 * store that is swapped out lives until its last running call lets go.
 */
#include "settings/secret_backend.h"

#include <mutex>

#include "platform/secret_service_store.h"

namespace riro {

namespace {

struct backend_slot {
  std::mutex mutex;
  std::shared_ptr<platform::secret_store> store;
};

backend_slot& slot() {
  static backend_slot* made = new backend_slot;  // used until the process ends
  return *made;
}

}  // namespace

std::shared_ptr<platform::secret_store> secret_backend() {
  backend_slot& s = slot();
  std::lock_guard<std::mutex> hold(s.mutex);
  // Runs on first use and again after null was set.
  if (!s.store) s.store = std::make_shared<platform::secret_service_store>();
  return s.store;
}

void set_secret_backend(std::shared_ptr<platform::secret_store> store) {
  backend_slot& s = slot();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.store = std::move(store);
}

}  // namespace riro
