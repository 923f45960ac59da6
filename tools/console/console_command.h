#pragma once

#include <cstdint>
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
//   view                           the desk asks to view the client's
//                                  desktop, with control
//   key <keysym>                   the desk presses and releases a key: one
//                                  character, or 0x and 1 to 8 hex digits
//   click <x> <y>                  the desk clicks button 1 at that point of
//                                  the remote screen (decimal, 0 to 65535)
//   snapshot <file.png>            the desk writes the remote screen as PNG
//                                  (the file is the rest of the line)
//   consent continue|control|deny  the client answers the waiting request
//                                  to view (or to control) its desktop
// Words are separated by blanks or tabs; a carriage return before the line
// end is dropped. A value runs from the first '=' to the end of its word and
// may be empty; a key may not, nor appear twice.
struct console_command {
  enum class kind {
    empty,
    stop,
    force_stop,
    save_restore,
    status,
    sessions,
    plugins,
    plugin_send,
    result,
    view,
    key,
    click,
    snapshot,
    consent,
    invalid
  };
  enum class answer { continue_, control, deny };

  kind what = kind::empty;
  std::string result_name;                           // result
  std::map<std::string, std::string> result_fields;  // result
  std::string plugin_name;                           // plugin_send
  std::string plugin_data;                           // plugin_send
  std::uint32_t keysym = 0;                          // key
  int x = 0, y = 0;                                  // click
  std::string file;                                  // snapshot
  answer consent = answer::deny;                     // consent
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
