#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qor_console {

// One line of the console's standard input:
//   stop | force-stop | save-restore | status | sessions
//   result <name> <key=value>...   an end-of-session result to queue
//   plugins                        the session's plug-in states
//   plugin-send <name> <text>      sends the text (the rest of the line) on
//                                  that plug-in's sub-channel, as the
//                                  plug-in of this end would
// Words are separated by blanks or tabs; a carriage return before the line
// end is dropped. A value runs from the first '=' to the end of its word and
// may be empty; a key may not, nor appear twice.
struct console_command {
  enum class kind { empty, stop, force_stop, save_restore, status, sessions, plugins, plugin_send, result, invalid };

  kind what = kind::empty;
  std::string result_name;                           // result
  std::map<std::string, std::string> result_fields;  // result
  std::string plugin_name;                           // plugin_send
  std::string plugin_data;                           // plugin_send
  std::string error;                                 // invalid: what is wrong

  static console_command parse(std::string_view line);
};

// The session mode the program arguments ask for.
struct console_mode {
  enum class kind { none, desk, client, conflict };

  kind what = kind::none;

  // "--get-code" is the desk; "--connect CODE" and "--connect-restore FILE"
  // are the client (the session applies them itself). None of them, or
  // both a desk and a client option, is an error of the command line.
  static console_mode of(const std::vector<std::string>& arguments);
};

}  // namespace qor_console
