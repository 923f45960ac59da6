#pragma once

#include <optional>
#include <string>

#include "tools/relay/mux_service.h"
#include "tools/relay/upgrade_faults.h"

namespace standin {

// The name a listed plug-in is downloaded under on "PLUGINS2": its file
// name behind "uniq:", so that a client that sends the file name instead is
// answered with an error.
std::string plugin_uniq(const std::string& file_name);
// The file name behind a download name; none when it is not one.
std::optional<std::string> plugin_file_of(const std::string& uniq);

// The relay's "PLUGINS_LIST" service: the plug-ins are the servable files
// of a folder (folder_files.h; none without a folder). Messages are
// vopa_packets with the command pushed last. "list" (country, language, OS
// flavour, interface, platform, module) is answered with "list" (a list of
// string maps, one per file by name: "file_name", "size" in decimal and
// "uniq", then the command). Other commands are ignored; a message that
// does not decode ends the channel with "channel-error". Event:
// "plugins-list" with "platform" and "entries" (their number).
void add_plugins_list_service(mux_service_table& services, const std::string& folder,
                              const upgrade_faults& faults = {});

}  // namespace standin
