#pragma once

#include <string>

#include "runtime/refc_obj.h"
#include "sessions_list/sessions_updater.h"

namespace qor_tesna {

// A new updater bound to the grid's sessions node of the state tree, which
// refreshes every listed id on its first pass. The registry
// (get_sessions_updater) makes one per grid.
vopa::refc_obj<i_sessions_updater> make_state_updater(const std::string& grid);

}  // namespace qor_tesna
