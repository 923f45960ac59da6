#pragma once

#include <string>
#include <string_view>

namespace standin {

// One line of the program's standard input: "drop <conn>" closes that
// connection, "push <conn> <name>" sends the named message without
// arguments on its "QORMSG" channel, "pair <conn>:<ch> <conn>:<ch>" joins
// two "QORT2" channels, "set <knob> <value>" sets a knob of relay_knobs.h
// (the value is the rest of the line), "quit" ends the program. Words are
// separated by blanks; a trailing '\r' and a blank line are allowed.
struct relay_command {
  enum class kind { none, drop, push, pair, set, quit, invalid };

  kind what = kind::none;
  int connection = 0;  // drop, push: a number from 1 to 999999999
  std::string name;    // push; set: the knob
  std::string value;   // set
  // pair: the two channels, each a connection and a channel number (1 to
  // 999999999 both)
  int channel = 0;
  int peer_connection = 0;
  int peer_channel = 0;
  std::string error;   // invalid: what is wrong, without the line itself

  static relay_command parse(std::string_view line);
};

}  // namespace standin
