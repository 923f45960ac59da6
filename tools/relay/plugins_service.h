#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tools/relay/mux_service.h"

namespace standin {

class plugin_catalogue;
class relay_timer;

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

// How the downloads of one ticket are answered, set for a test; it takes
// the place of the service's answer for that ticket. Positions (`at`) count
// from the file's first byte, whatever offset a download asks for.
struct download_knob {
  enum class kind {
    plain,
    overrun,             // `bytes` more than the file holds, then "complete"
    short_complete,      // the last `bytes` not sent, then "complete"
    error,               // "error" with `text` in place of the file
    break_at,            // the file up to `at`, then the channel is closed; a
                         // download from `at` or later is served whole
    stall,               // the file up to `at` (the first piece when 0), then
                         // nothing
    stale_after_cancel,  // each "cancel" is answered with one more "pkt"
    flip,                // the byte at `at` goes out with its bits flipped
    rate,                // `bytes` at once and `bytes` more every tick of
                         // the relay's timer (100 ms), then "complete"
  };
  kind what = kind::plain;
  unsigned long long bytes = 1;  // overrun, short_complete, rate
  unsigned long long at = 0;     // break_at, stall, flip
  std::string text;              // error
};

// The relay's ticketed downloads on "PLUGINS". Messages are vopa_packets
// with the command pushed last. "download" (offset, ticket) is answered with
// the file from the offset in "pkt" (data, ticket) pieces of at most 16 KiB
// and then "complete" (ticket), all at once unless a rate is set; an
// unknown ticket or an offset past the end with "error" (text, ticket). A
// ticket names the catalogue's file of that ticket (plugin_catalogue.h) or,
// as older tests use them, a servable file by its name (folder_files.h;
// nothing else is looked up, and a link is not followed). "cancel" (ticket)
// stops a paced download of the ticket and is taken any number of times.
// Other commands are ignored; a message that does not decode ends the
// channel with "channel-error".
//
// Events, each with the "ticket" (opaque, never a file's bytes):
// "download" with "offset" and, when the file is served, "size" (the bytes
// that will be sent); "download-cancel"; "download-complete" with "bytes"
// (sent for this download); "download-error" with "text"; "download-break"
// with "at" (the file position where the channel was closed).
//
// The stand-in keeps this simple: a download is answered on the stream's
// thread as it comes; a rate sends from the timer's thread.
class plugin_downloads {
 public:
  // The catalogue, and the timer when not null, must outlive the relay.
  // Without a timer no rate can be set.
  explicit plugin_downloads(const plugin_catalogue& catalogue,
                            plugins_answer answer = plugins_answer::plain,
                            relay_timer* timer = nullptr);

  // Registers "PLUGINS"; this object must outlive the relay.
  void add_to(mux_service_table& services);

  // The knob of downloads whose ticket, or whose file's name, is `key`;
  // `plain` serves them plainly whatever the service's answer. False for a
  // rate without a timer or of 0 bytes.
  bool set_knob(const std::string& key, download_knob knob);

 private:
  class service;
  // The knob for a download of that ticket and file: the ticket's, the
  // file's, or the one the service's answer stands for.
  download_knob knob_of(const std::string& ticket, const std::string& file,
                        unsigned long long offset) const;

  const plugin_catalogue& m_catalogue;
  const plugins_answer m_answer;
  relay_timer* const m_timer;
  mutable std::mutex m_mutex;  // guards the knobs
  std::map<std::string, download_knob> m_knobs;
};

// "PLUGINS" from the files of a folder with the answer for all of them, its
// catalogue and downloads kept by the table's entry.
void add_plugins_service(mux_service_table& services, const std::string& folder,
                         plugins_answer answer = plugins_answer::plain);

}  // namespace standin
