#pragma once

#include <string>

#include "tools/relay/mux_service.h"
#include "tools/relay/upgrade_faults.h"

namespace standin {

// The relay's "PLUGINS2" service: downloads of the plug-ins that
// "PLUGINS_LIST" lists from the same folder, by their download names
// (plugins_list_service.h). Messages are vopa_packets with the command
// pushed last. "download" (offset, name, id) is answered, all at once, with
// the file from the offset in "pkt" (data, id) pieces of 16 KiB and then
// "complete" (id); a name that is not listed with "error" ("unknown
// plugin", id), an offset past the end with "error" ("offset past the
// end", id). The id is the client's, returned as it came. Other commands
// are ignored; a message that does not decode ends the channel with
// "channel-error". Event: "plugins-download" with "size" (the bytes sent)
// or "result" (the error's text).
void add_plugins2_service(mux_service_table& services, const std::string& folder,
                          const upgrade_faults& faults = {});

}  // namespace standin
