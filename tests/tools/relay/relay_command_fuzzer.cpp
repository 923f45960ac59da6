// Lines of the relay program's standard input: every line parses to one
// command; an invalid one says why, and a valid one reads back the same
// from its plain form; a set has a knob without blanks and a value without
// blanks at either end, and so has a fail's text when it has one; a server
// command's payload is its word, or the packet of its JSON; a web-session
// line names a row without blanks and a status from 0 to 4; a catalogue
// line names an entry and (but for add) a key without blanks; a plugins
// line names a ticket without blanks and a knob whose counts are in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "tools/relay/relay_command.h"

namespace {

using standin::relay_command;

// abort still stops the run in a build with NDEBUG, where assert would vanish, and the fuzzer
// keeps the input that led to it.
void require(bool condition) {
  if (!condition) std::abort();
}

// Counts the line may leave out are always written: a bare "overrun" holds bytes 1 and comes out
// as "overrun 1", which must read back as the same knob. Each form writes only the field its
// number is read into.
std::string knob_form(const standin::download_knob& knob) {
  using kind = standin::download_knob::kind;
  switch (knob.what) {
    case kind::plain:
      return "plain";
    case kind::overrun:
      return "overrun " + std::to_string(knob.bytes);
    case kind::short_complete:
      return "short " + std::to_string(knob.bytes);
    case kind::error:
      return "error " + knob.text;
    case kind::break_at:
      return "break " + std::to_string(knob.at);
    case kind::stall:
      return "stall " + std::to_string(knob.at);
    case kind::stale_after_cancel:
      return "stale";
    case kind::flip:
      return "flip " + std::to_string(knob.at);
    case kind::rate:
      return "rate " + std::to_string(knob.bytes);
  }
  return "";
}

// The command written as the program documents it.
std::string plain_form(const relay_command& command) {
  const std::string connection = std::to_string(command.connection);
  // Built for each command but used only by those addressed by session code and side.
  const std::string side = command.code + " " + standin::role_name(command.role);
  // There is no default, so a compiler that warns about unhandled enumerators points here when a
  // kind is added.
  switch (command.what) {
    case relay_command::kind::drop:
      return "drop " + connection;
    case relay_command::kind::drop_side:
      return "drop " + side;
    case relay_command::kind::inject:
      return "inject " + side + " " + command.form + " " + std::to_string(command.bytes);
    case relay_command::kind::pause:
      return "pause " + side;
    case relay_command::kind::resume:
      return "resume " + side;
    case relay_command::kind::cut:
      return "cut " + connection + " after " + std::to_string(command.bytes) + " bytes";
    case relay_command::kind::one_byte_frames:
      return "one-byte-frames " + connection + (command.on ? " on" : " off");
    case relay_command::kind::push:
      return "push " + connection + " " + command.name;
    case relay_command::kind::pair:
      return "pair " + connection + ":" + std::to_string(command.channel) + " " +
             std::to_string(command.peer_connection) + ":" + std::to_string(command.peer_channel);
    case relay_command::kind::set:
      return "set " + command.name + " " + command.value;
    case relay_command::kind::fail:
      return "fail " + std::to_string(command.call) + " " + std::to_string(command.error_code) +
             (command.value.empty() ? "" : " " + command.value);
    case relay_command::kind::hang:
      return "hang " + std::to_string(command.call);
    case relay_command::kind::redirect:
      // The count is written even when it is the 1 that a shorter line would imply.
      return "redirect " + command.code + " " + command.name + " " + std::to_string(command.times);
    case relay_command::kind::server_command:
      // Only the text is written. The payload is derived from it, so the comparison in same() also
      // shows that parsing the text again yields the same payload.
      return "cmd " + side + " " + command.form + " " + command.text;
    case relay_command::kind::named_message: {
      std::string line = "msg " + side + " " + command.name;
      for (const std::string& each : command.strings) line += " " + each;
      return line;
    }
    case relay_command::kind::web_session: {
      // A web session's status travels in error_code, the field that fail uses for its code.
      const std::string status = std::to_string(command.error_code);
      if (command.form == "add")
        return "web-session add " + command.name + " " + status + (command.text.empty() ? "" : " " + command.text);
      if (command.form == "remove") return "web-session remove " + command.name;
      if (command.form == "status") return "web-session status " + command.name + " " + status;
      if (command.form == "error") return "web-session error " + command.text;
      return "web-session error-off";
    }
    case relay_command::kind::catalogue:
      if (command.form == "add") return "catalogue add " + command.name;
      return "catalogue " + command.form + " " + command.name + " " + command.key +
             (command.value.empty() ? "" : " " + command.value);
    case relay_command::kind::plugins:
      return "plugins " + command.name + " " + knob_form(command.knob);
    case relay_command::kind::quit:
      return "quit";
    case relay_command::kind::none:
    case relay_command::kind::invalid:
      break;
  }
  // An empty line parses as none, so a valid kind that has no case above fails the round trip
  // instead of passing unnoticed.
  return "";
}

// A field added to relay_command or its knob takes part in the round trip only once it is compared
// here.
bool same(const relay_command& a, const relay_command& b) {
  return a.what == b.what && a.connection == b.connection && a.name == b.name &&
         a.value == b.value && a.channel == b.channel && a.peer_connection == b.peer_connection &&
         a.peer_channel == b.peer_channel && a.code == b.code && a.role == b.role &&
         a.bytes == b.bytes && a.on == b.on && a.error == b.error && a.call == b.call &&
         a.error_code == b.error_code && a.times == b.times && a.form == b.form &&
         a.text == b.text && a.strings == b.strings && a.payload == b.payload && a.key == b.key &&
         a.knob.what == b.knob.what && a.knob.bytes == b.knob.bytes && a.knob.at == b.knob.at &&
         a.knob.text == b.knob.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is taken as one line with its given size, so it may hold zero bytes and needs no
  // terminator. parse has to report bad input through the command: an exception leaving it would
  // end the run.
  const relay_command command =
      relay_command::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  require((command.what == relay_command::kind::invalid) != command.error.empty());
  // These two have no plain form to read back.
  if (command.what == relay_command::kind::none || command.what == relay_command::kind::invalid)
    return 0;
  // Fields the command does not use are checked as well and pass with 0, which is why the stricter
  // lower bounds follow per kind.
  for (const int number : {command.connection, command.channel, command.peer_connection,
                           command.peer_channel, command.call, command.error_code,
                           command.times})
    require(number >= 0 && number <= 999999999);
  require(command.bytes <= 999999999);
  if (!command.code.empty())
    require(command.code.size() == 9 && command.code[0] >= '1' && command.code[0] <= '9');
  if (command.what == relay_command::kind::drop)
    require(command.connection >= 1);
  if (command.what == relay_command::kind::redirect)
    require(command.times >= 1 && !command.name.empty());
  // The two kinds share the rule on the value's ends, but only a set must have a name and a value.
  if (command.what == relay_command::kind::set || command.what == relay_command::kind::fail) {
    const std::string blanks = " \t\r";
    const bool set = command.what == relay_command::kind::set;
    require(!set || (!command.name.empty() && !command.value.empty() &&
                     command.name.find_first_of(blanks) == std::string::npos));
    // The test for empty comes first because front() and back() are undefined on an empty string.
    require(command.value.empty() || (blanks.find(command.value.front()) == std::string::npos &&
                                      blanks.find(command.value.back()) == std::string::npos));
  }
  if (command.what == relay_command::kind::server_command) {
    require(!command.text.empty());
    if (command.form == "word") require(command.payload == command.text);
    // The length 9 takes in the literal's terminating zero, so the payload must start with the
    // word and a zero byte.
    if (command.form == "features") require(command.payload.starts_with(std::string("features", 9)));
    if (command.form == "message") {
      std::map<std::string, std::string> map;
      // pop removes what it reads, so it works on a copy. Nothing may be left over: the payload is
      // exactly one packed map.
      std::string payload = command.payload;
      vopa::vopa_packet<std::map<std::string, std::string>>::pop(payload, map);
      require(payload.empty());
    }
  }
  if (command.what == relay_command::kind::web_session) {
    // The lower bound of 0 is already covered by the loop over the numbers.
    require(command.error_code <= 4);
    if (command.form != "error" && command.form != "error-off")
      require(!command.name.empty() && command.name.find_first_of(" \t\r") == std::string::npos);
    if (command.form == "error") require(!command.text.empty());
  }
  const auto word = [](const std::string& text) {
    return !text.empty() && text.find_first_of(" \t\r") == std::string::npos;
  };
  if (command.what == relay_command::kind::catalogue)
    require(word(command.name) && (command.form == "add" ? command.key.empty() : word(command.key)));
  if (command.what == relay_command::kind::plugins) {
    // bytes is at least 1 even for forms without a count, because that is its default; at may be
    // 0.
    require(word(command.name) && command.knob.bytes >= 1 && command.knob.bytes <= 999999999 &&
            command.knob.at <= 999999999);
    // error is the one form that carries a text, and it must have one.
    require((command.knob.what == standin::download_knob::kind::error) != command.knob.text.empty());
  }
  // For example, "  drop\t7 \r" is written as "drop 7", and both must give equal commands.
  require(same(relay_command::parse(plain_form(command)), command));
  return 0;
}
