#pragma once

#include <string>

namespace standin {

// Faults the update services can play, for clients' tests. All off by
// default.
struct upgrade_faults {
  // "TRANSLATIONS" announces this many bytes more than it sends (may be
  // negative: fewer).
  long long translations_size_error = 0;
  // "TRANSLATIONS" answers a download by failing its channel with this
  // text ("channel-error"); empty: answers normally.
  std::string translations_channel_error;
  // "TRANSLATIONS" never answers a download.
  bool translations_silent = false;
  // "PLUGINS2" sends this many bytes more than the file has.
  unsigned long long plugins_overrun = 0;
  // "PLUGINS2" ends a whole download with "error" instead of "complete".
  bool plugins_error_after_all = false;
  // "PLUGINS_LIST" lists the first file under this name; empty: its own.
  std::string plugins_first_file_name;
};

}  // namespace standin
