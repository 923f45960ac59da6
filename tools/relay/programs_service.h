#pragma once

#include <string>

#include "tools/relay/mux_service.h"

namespace standin {

// The relay's program services, from a folder (none: no program and no
// translations): its servable file "program" (folder_files.h) is the newer
// program, its file "translations" a translations packet. Messages are
// vopa_packets with the command pushed last; fields are listed in the order
// they are pushed.
// - "PROGRAMS": the channel the program is sent on; what the client sends
//   there is ignored.
// - "PROGRAMS_LIST": "start-boot" (connect, resume number, resume text,
//   programs channel, query map) is answered with "boot-none" when there
//   is no program; otherwise the program goes out, all at once, on the
//   client's "PROGRAMS" channel of that number: "start" (extra number 0,
//   extra text "", size, text "program", id), "data" (bytes, id) pieces of
//   16 KiB and "done" (id), the id being the number of the transfer on this
//   channel in decimal, from 1. A number that names no open "PROGRAMS"
//   channel of the stream ends this channel with "channel-error".
//   "get-translations" (seq, tver, plugin, program, module) is answered
//   with "translations" (bytes): the packet, or nothing when there is none,
//   it cannot be read, or its sequence string is the client's.
// Other commands are ignored; a message that does not decode ends the
// channel with "channel-error". Events: "start-boot" with "result"
// ("boot-none", "program" with "size" and "channel", or "no programs
// channel"), and "get-translations" with "result" ("sent" with "size",
// "none" or "current").
// With `signing_key_pem`, a program asked for with "use_signed_format" goes
// out in signed parts (program_signing.h), chunks the client's "my_md5"
// names by their MD5 only.
void add_programs_services(mux_service_table& services, const std::string& folder,
                           const std::string& signing_key_pem = "");

}  // namespace standin
