#pragma once

#include <string>

#include "tools/relay/mux_service.h"
#include "tools/relay/upgrade_faults.h"

namespace standin {

// The relay's "TRANSLATIONS" service: the translations packet is the
// servable file "translations" of a folder (programs_service.h). Messages
// are vopa_packets with the command pushed last. "download" (seq, tver,
// plugin, program, module, id) is answered, all at once, with "start"
// (size, id), "data" (bytes, id) pieces of 16 KiB and "done" (id); with
// "error" (text, id) when there is no packet or it cannot be read ("no
// translations") or its sequence string is the client's ("translations
// are current"). The id is the client's, returned as it came. Other
// commands are ignored; a message that does not decode ends the channel
// with "channel-error". Event: "translations-download" with "size" or
// "result" (the error's text).
void add_translations_service(mux_service_table& services, const std::string& folder,
                              const upgrade_faults& faults = {});

// The folder's translations packet and its sequence string; false when
// there is none or it cannot be read.
bool read_translations(const std::string& folder, std::string& packet, std::string& seq);

}  // namespace standin
