#pragma once

#include <string>

namespace standin {

// The update services' signing key, and faults they can play for clients'
// tests (all off by default).
struct upgrade_faults {
  // The PEM private key that signs programs asked for in signed parts;
  // empty: such a program is sent as the plain file.
  std::string signing_key_pem;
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
