#pragma once

#include <string>

#include "plugin_host/plugin_load_pass.h"

namespace qor_tesna::plugin_v4 {

// A package of def could not be fetched: its download did not start, broke
// off with "Incorrect file size" or was refused by the server. On the
// plug-in executor. The definition waits (avail_wanted) for a back-off of
// 1, 2 ... s or the next connection, whichever comes first; the third
// failure of a connection ends it avail_invalid with text shown at
// "plugins.<name>.error".
void plugin_transfer_failed(const program_ref& program, const def_ref& def, const std::string& text);

// The peer's "version" was handled (a new connection): waiting definitions
// may be prepared again at once and their failures count from 0. Posts to
// the plug-in executor; callable from any thread.
void plugin_transfers_connected(const program_ref& program);

}  // namespace qor_tesna::plugin_v4
