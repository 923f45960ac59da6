#pragma once

#include <map>
#include <string>
#include <vector>

#include "plugin_host/plugin_load_pass.h"

namespace qor_tesna::plugin_v4 {

// The plug-in executor's work between the server's plug-in list, the
// session's downloader and the loading pass.

using plugin_list = std::vector<std::map<std::string, std::string>>;

// Turns the server's list into the program interface's definitions, once per
// program interface, and runs the loading pass. Each entry becomes one
// definition in list order with its availability: loaded when a plug-in
// type of its name is registered, extracted when installed, invalid when
// only installed plug-ins may be used or its "size" cannot be downloaded,
// else none. Entries whose name, version, platform or library name could
// point outside the plug-in folders are skipped. The first entry of a name
// publishes its status and sets whether the session asked for it
// ("app_run.<channel>").
void query_server_plugins_task(const program_ref& program, const plugin_list& list);

// The hand-back of one ended download of def: a complete one goes to the
// loading pass (a resumed one only when its package verifies; otherwise its
// bytes are dropped and it counts as a failed transfer, so the next download
// starts from 0); a cancelled one and one broken off with the connection
// wait for the next pass, which resumes them; any other failure counts as a
// failed transfer.
void plugins_prepare_download_task(const program_ref& program, const def_ref& def);

}  // namespace qor_tesna::plugin_v4
