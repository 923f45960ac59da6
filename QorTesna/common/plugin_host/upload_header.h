#pragma once

#include <map>
#include <string>

#include "netbuf/netbuf.h"

namespace plugin {
class state;
}

namespace qor_tesna::plugin_v4 {

// The upload header of a desk's recording: record 0, the first thing the
// server receives of a recording, naming the program, the time, this
// computer and the session.

using upload_header_fields = std::map<std::string, std::string>;

// The fields from the session's node of the state tree, the absolute time
// in seconds and this computer's name cut at its first "." (host, domain).
// A value that cannot be read is empty.
upload_header_fields upload_header(const plugin::state& session_state, long seconds,
                                   const std::string& host, const std::string& domain);
// The same with the wall clock and this computer's name (empty when it
// cannot be read).
upload_header_fields upload_header(const plugin::state& session_state);

// The record: "QOR_SR", the fields as key=value lines in key order, a zero
// byte, then the 64-bit value 0 in packet form.
vopa::netbuf upload_header_record(const upload_header_fields& fields);

}  // namespace qor_tesna::plugin_v4
