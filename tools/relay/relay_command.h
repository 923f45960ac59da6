#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/relay/plugins_service.h"
#include "tools/relay/relay_sessions.h"

namespace standin {

// One line of the program's standard input:
//   drop <conn>                      closes that connection
//   drop <code> desk|client          closes the connection of that side of
//                                    the session
//   inject <code> desk|client random <n>
//                                    sends that side n random bytes (1 to
//                                    1048576) on its paired "QORT2" channel,
//                                    as if from its partner
//   inject <code> desk|client truncate <n>
//                                    the next bytes relayed to that side's
//                                    paired channel keep only their first n
//                                    (0 to 999999999); the rest is dropped
//   pause <code> desk|client         stops reading that side's connection
//   resume <code> desk|client        reads it again
//   cut <conn> after <n> bytes       closes the connection after n more
//                                    bytes relayed from or to its session
//                                    channels (0: at once)
//   one-byte-frames <conn> on|off    bytes relayed to the connection go one
//                                    byte a frame, each its own write
//   push <conn> <name>               sends the named message without
//                                    arguments on its "QORMSG" channel
//   pair <conn>:<ch> <conn>:<ch>     joins two "QORT2" channels
//   set <knob> <value>               sets a knob of relay_knobs.h (the value
//                                    is the rest of the line)
//   fail <call> <code> [text]        the next control call with that number
//                                    gets an error reply with that code and
//                                    text (the rest of the line; none when
//                                    not given)
//   hang <call>                      the next control call with that number
//                                    is never answered
//   redirect <code> <host> [n]       the next n resolves of that session
//                                    code (1 when not given) answer with
//                                    that redirect address
//   cmd <code> desk|client word <text>
//                                    sends the client of that side of the
//                                    session the server command <text> (the
//                                    rest of the line) as a call on its
//                                    "QORRPC" channel
//   cmd <code> desk|client features <json>
//                                    the features command: "features", a
//                                    zero byte, then the packet of the
//                                    JSON's object of objects of strings
//   cmd <code> desk|client message <json>
//                                    the message command: the packet of the
//                                    JSON's object of strings
//   msg <code> desk|client <name> [<string>...]
//                                    sends that client the named message
//                                    with the strings pushed in the order
//                                    given, on its "QORMSG" channel
//   web-session add <dbid> <status> [<code>]
//                                    adds or replaces a row of the web API's
//                                    session table (status 0 to 4)
//   web-session remove <dbid>        removes the row
//   web-session status <dbid> <status>
//                                    moves the row to another status group
//   web-session error <text>         the session list answers "ERR" with
//                                    the text (the rest of the line)
//   web-session error-off            it answers the table again
//   catalogue set <entry> <key> [<value>]
//                                    sets a field of the plug-in list's
//                                    entry (plugin_catalogue.h) of that
//                                    file or added entry; the value is the
//                                    rest of the line, empty when not given
//   catalogue remove <entry> <key>   removes the field from the entry
//   catalogue add <entry>            adds an entry without a file
//   plugins <ticket|file> <kind> [<n>|<text>]
//                                    how "PLUGINS" answers downloads of that
//                                    ticket or file name (plugins_service.h,
//                                    download_knob): plain, overrun [n],
//                                    short [n] (n bytes, 1 when not given),
//                                    error <text> (the rest of the line),
//                                    break <n> (closes the channel at file
//                                    position n), stall [n] (nothing after
//                                    file position n; the first piece when
//                                    not given), stale, flip <n> (the byte at
//                                    file position n), rate <n> (n bytes a
//                                    tick of 100 ms)
//   quit                             ends the program
// Words are separated by blanks; a trailing '\r' and a blank line are
// allowed. Connection, channel, byte, call, error code and count numbers are
// decimal without leading zeros (connections, channels and counts from 1 to
// 999999999, the others from 0 to 999999999); a code is 9 digits, the first
// not 0. Queued hooks of one call are taken in order.
struct relay_command {
  enum class kind {
    none,
    drop,
    drop_side,
    inject,
    pause,
    resume,
    cut,
    one_byte_frames,
    push,
    pair,
    set,
    fail,
    hang,
    redirect,
    server_command,
    named_message,
    web_session,
    catalogue,
    plugins,
    quit,
    invalid
  };

  kind what = kind::none;
  int connection = 0;  // drop, cut, one_byte_frames, push, pair
  std::string name;    // push, named_message; set: the knob; redirect: the host
  std::string value;   // set; fail: the text
  int call = 0;        // fail, hang
  int error_code = 0;  // fail
  int times = 0;       // redirect
  // pair: the two channels, each a connection and a channel number
  int channel = 0;
  int peer_connection = 0;
  int peer_channel = 0;
  std::string code;                         // drop_side, inject, pause, resume,
                                            // redirect, server_command, named_message
  session_role role = session_role::desk;   // drop_side, inject, pause, resume,
                                            // server_command, named_message
  // inject: the form ("random" or "truncate").
  // server_command: the form ("word", "features" or "message") and its
  // text; named_message: the name and the strings; web_session: the form
  // ("add", "remove", "status", "error", "error-off"), the row's id in
  // name, its status in error_code and its code (or the error) in text.
  std::string form;
  std::string text;
  std::vector<std::string> strings;
  // server_command: the call's payload; named_message: the arguments.
  std::string payload;
  std::uint64_t bytes = 0;                  // cut, inject
  bool on = false;                          // one_byte_frames
  // catalogue: the form ("set", "remove" or "add") in form, the entry in
  // name, the field's key and its value.
  std::string key;
  // plugins: the ticket or file name in name, and the knob.
  download_knob knob;
  std::string error;  // invalid: what is wrong, without the line itself

  static relay_command parse(std::string_view line);
};

}  // namespace standin
