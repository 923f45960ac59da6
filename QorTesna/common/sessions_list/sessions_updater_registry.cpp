#include <map>
#include <mutex>

#include "sessions_list/sessions_updater.h"
#include "sessions_list/state_updater.h"

namespace qor_tesna {

namespace {

// The user interface thread and session threads ask for updaters; the mutex
// makes concurrent first calls for a grid agree on one. Never destroyed:
// updaters live until the process ends, and queued work may still run while
// it exits.
struct registry {
  std::mutex mutex;
  std::map<std::string, vopa::refc_obj<i_sessions_updater>> updaters;
};

registry& the_registry() {
  static registry* made = new registry;
  return *made;
}

}  // namespace

vopa::refc_obj<i_sessions_updater> get_sessions_updater(const std::string& grid) {
  registry& r = the_registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  vopa::refc_obj<i_sessions_updater>& slot = r.updaters[grid];
  if (!slot) slot = make_state_updater(grid);
  return slot;
}

}  // namespace qor_tesna
