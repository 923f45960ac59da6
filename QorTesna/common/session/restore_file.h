#pragma once

#include <string>

#include "json/element.h"
#include "netbuf/netbuf.h"

namespace qor_tesna {

// The content of a restore file: one element in its binary packet form, an
// object holding what a new program needs to rejoin the session:
//   "session_params", "connect_params", "external_params", "app_run",
//   "app_on"   copies of the session tree's keys (null where absent)
//   "reconnect_params"   the reliable channel's restart secrets
//   "binary", "args"     how the program was run, for a restart helper
// The desk's private key of the session is never written, nor the proxy
// password of the connect options (session/restore_password.h).

// The binary form of state, less "session_params.desk_private_key".
vopa::netbuf encode_restore_file(qorjson::element state);

// The state a restore file holds. Throws vopa::exception "restore_file"
// unless the bytes are exactly one element, an object whose members above
// are objects or null.
qorjson::element decode_restore_file(const std::string& bytes);

}  // namespace qor_tesna
