#pragma once

#include <string>

namespace qor_tesna {

// The per-instance working folder of this run: the numbered folder that the
// program claimed at start-up below the user's private temporary base (a
// vopa::lock_instance it keeps for its whole run). Plug-ins unpack into it
// and a session's helpers work in it.

// The folder recorded with set_loc_instance; until then the folder of the
// running executable ("" when even that cannot be found).
std::string get_loc_instance();

// Records folder as the per-instance working folder for the whole process.
void set_loc_instance(const std::string& folder);

}  // namespace qor_tesna
