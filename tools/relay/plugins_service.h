#pragma once

#include <string>

#include "tools/relay/mux_service.h"

namespace standin {

// How the "PLUGINS" service streams a file; all but `plain` are for tests of
// a client's downloader.
enum class plugins_answer {
  plain,
  overrun,         // one byte more than the file holds
  short_complete,  // "complete" with the last byte not sent
  stall,           // the first piece, then nothing
  broken,          // the first piece, then the channel is closed
  stale_after_cancel,  // a "cancel" is answered with one more "pkt" for the ticket
};

// The relay's ticketed downloads on "PLUGINS" from the files of a folder:
// the ticket is the name of one of its servable files (folder_files.h;
// nothing else is looked up, and a link is not followed). Messages are vopa_packets
// with the command pushed last. "download" (offset, ticket) is answered with
// the file from the offset in "pkt" (data, ticket) pieces of 16 KiB and then
// "complete" (ticket), all at once; an unknown ticket or an offset past the
// end with "error" (text, ticket). "cancel" (ticket) has nothing left to
// stop and is taken any number of times. Other commands are ignored; a
// message that does not decode ends the channel with "channel-error".
// Events: "download" with "size" (the bytes to send) or "result" "unknown
// ticket", and "cancel"; tickets are never in them.
void add_plugins_service(mux_service_table& services, const std::string& folder,
                         plugins_answer answer = plugins_answer::plain);

}  // namespace standin
