/*
 * Turns one line of text into a relay_command, or into one of kind invalid that carries a usage
 * message. The line is cut into views of its words, the first word picks a branch or a helper, and
 * the words are checked for number and form before the command is returned. The views point into
 * the caller's line, so a value that may hold blanks is cut from that line again, from its first
 * word to its last. Nothing is carried out here, and no state outlives a call.
 */
#include "tools/relay/relay_command.h"

#include <algorithm>
#include <vector>

#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "tools/relay/command_json.h"

namespace standin {
namespace {

// The views point into `line` and are good only as long as its characters; rest_of_line relies on
// their addresses. '\r' separates like a blank, so "set a b\r" gives "set", "a" and "b".
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> found;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t\r", at);
    // Only separators are left, as after "quit" in "quit \r". Without the break, substr would
    // throw for a start at npos.
    if (start == std::string_view::npos) break;
    // When the last word runs to the end of the line, the search gives npos, the largest size; min
    // brings it back to the line's size.
    const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
    found.push_back(line.substr(start, end - start));
    at = end;
  }
  return found;
}

// True for an empty text too, as it holds no other character; the callers test the length
// themselves.
bool digits_only(std::string_view text) {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A number from 0 to 999999999 without leading zeros.
bool parse_number(std::string_view text, int& value) {
  // At most nine digits keep the value at or below 999999999, so the sum below cannot overflow a
  // 32-bit int. "0" passes, "007" does not. On failure `value` keeps what it had.
  if (text.empty() || text.size() > 9 || (text[0] == '0' && text.size() > 1) || !digits_only(text))
    return false;
  value = 0;
  // "407" goes through 4 and 40 to 407.
  for (const char digit : text) value = value * 10 + (digit - '0');
  return true;
}

// A number from 1 to 999999999 without leading zeros.
bool parse_count(std::string_view text, int& value) {
  // "0" fails here, but only after `value` has been set to 0.
  return parse_number(text, value) && value > 0;
}

// "<conn>:<ch>"
bool parse_end(std::string_view text, int& connection, int& channel) {
  // The first colon splits the text, so "3:12" gives 3 and 12. A second colon falls into the
  // channel's text and fails as a non-digit. `connection` may already be set when the channel
  // fails.
  const std::size_t colon = text.find(':');
  return colon != std::string_view::npos && parse_count(text.substr(0, colon), connection) &&
         parse_count(text.substr(colon + 1), channel);
}

// The codes that pass run from 100000000 to 999999999. Callers store them as text, not as a
// number.
bool is_code(std::string_view text) {
  return text.size() == 9 && text[0] != '0' && digits_only(text);
}

// Writes `role` only on a match, which is case-sensitive; otherwise the caller's value stays.
bool parse_role(std::string_view text, session_role& role) {
  if (text != "desk" && text != "client") return false;
  role = text == "desk" ? session_role::desk : session_role::client;
  return true;
}

// Starts from a fresh command, so fields that a failed parse had already filled do not reach the
// caller. The message is copied into a string, which lets callers pass the c_str() of a temporary.
relay_command invalid(const char* error) {
  relay_command command;
  command.what = relay_command::kind::invalid;
  command.error = error;
  return command;
}

relay_command parse_side(relay_command::kind what, const std::vector<std::string_view>& parts,
                         const char* error) {
  relay_command command;
  // The size test comes first because || stops there: parts[1] and parts[2] are read only when
  // they exist. The other parsers rely on the same order.
  if (parts.size() != 3 || !is_code(parts[1]) || !parse_role(parts[2], command.role))
    return invalid(error);
  command.what = what;
  command.code = std::string(parts[1]);
  return command;
}

// The line from the start of `first` to the end of the last word, blanks
// inside kept.
std::string rest_of_line(std::string_view line, std::string_view first,
                         std::string_view last) {
  // Both words must be views into `line`, or the pointer differences mean nothing. For "set name a
  // b " with the words "a" and "b", `from` is 9 and `to` is 13, which gives "a  b" with both inner
  // blanks and without the last one.
  const std::size_t from = static_cast<std::size_t>(first.data() - line.data());
  const std::size_t to = static_cast<std::size_t>(last.data() + last.size() - line.data());
  return std::string(line.substr(from, to - from));
}

// "cmd <code> <role> <form> <text>"
relay_command parse_server_command(std::string_view line, const std::vector<std::string_view>& parts) {
  relay_command command;
  if (parts.size() < 5 || !is_code(parts[1]) || !parse_role(parts[2], command.role) ||
      (parts[3] != "word" && parts[3] != "features" && parts[3] != "message"))
    return invalid("cmd takes a code, desk or client, word, features or message, and a text");
  command.code = std::string(parts[1]);
  command.form = std::string(parts[3]);
  command.text = rest_of_line(line, parts[4], parts.back());
  std::string error;
  if (command.form == "word") {
    command.payload = command.text;
  } else if (command.form == "features") {
    const std::optional<command_json::objects> table = command_json::parse_objects(command.text, error);
    if (!table) return invalid(("cmd features: " + error).c_str());
    // The length 9 takes the eight letters and the literal's closing zero byte, which assign
    // without a length would leave out. It replaces the payload, so it has to come before the
    // packet is pushed.
    command.payload.assign("features", 9);
    vopa::vopa_packet<command_json::objects>::push(command.payload, *table);
  } else {
    const std::optional<command_json::strings> map = command_json::parse_strings(command.text, error);
    if (!map) return invalid(("cmd message: " + error).c_str());
    vopa::vopa_packet<command_json::strings>::push(command.payload, *map);
  }
  command.what = relay_command::kind::server_command;
  return command;
}

// "msg <code> <role> <name> <strings...>"
relay_command parse_named_message(const std::vector<std::string_view>& parts) {
  relay_command command;
  if (parts.size() < 4 || !is_code(parts[1]) || !parse_role(parts[2], command.role))
    return invalid("msg takes a code, desk or client, a name and strings if any");
  command.what = relay_command::kind::named_message;
  command.code = std::string(parts[1]);
  command.name = std::string(parts[3]);
  // Each word from the fifth on is one string, so a string here cannot hold a blank, unlike the
  // text of cmd. With four words the loop does not run and the payload stays empty.
  for (std::size_t i = 4; i < parts.size(); ++i) {
    command.strings.emplace_back(parts[i]);
    vopa::vopa_packet<std::string>::push(command.payload, command.strings.back());
  }
  return command;
}

// "web-session add|remove|status|error|error-off ..."
relay_command parse_web_session(std::string_view line, const std::vector<std::string_view>& parts) {
  relay_command command;
  command.what = relay_command::kind::web_session;
  // Empty when the verb stands alone; it then matches no form and the usage message is returned.
  const std::string_view form = parts.size() > 1 ? parts[1] : std::string_view();
  command.form = std::string(form);
  // Stores the status in error_code as a side effect. It reads parts[at] unchecked, so each use
  // puts the test of the word count before it.
  const auto status = [&](std::size_t at) {
    return parse_number(parts[at], command.error_code) && command.error_code <= 4;
  };
  if (form == "add" && (parts.size() == 4 || parts.size() == 5) && status(3)) {
    command.name = std::string(parts[2]);
    if (parts.size() == 5) command.text = std::string(parts[4]);
    return command;
  }
  if (form == "remove" && parts.size() == 3) {
    command.name = std::string(parts[2]);
    return command;
  }
  if (form == "status" && parts.size() == 4 && status(3)) {
    command.name = std::string(parts[2]);
    return command;
  }
  if (form == "error" && parts.size() >= 3) {
    command.text = rest_of_line(line, parts[2], parts.back());
    return command;
  }
  if (form == "error-off" && parts.size() == 2) return command;
  return invalid(
      "web-session takes add <dbid> <status> [code], remove <dbid>, status <dbid> <status>, "
      "error <text> or error-off (status 0 to 4)");
}

// "catalogue set|remove|add ..."
relay_command parse_catalogue(std::string_view line, const std::vector<std::string_view>& parts) {
  relay_command command;
  command.what = relay_command::kind::catalogue;
  const std::string_view form = parts.size() > 1 ? parts[1] : std::string_view();
  command.form = std::string(form);
  // `set` takes any number of words after the key as its value, while `remove` and `add` need an
  // exact count and refuse surplus words.
  if (form == "set" && parts.size() >= 4) {
    command.name = std::string(parts[2]);
    command.key = std::string(parts[3]);
    if (parts.size() > 4) command.value = rest_of_line(line, parts[4], parts.back());
    return command;
  }
  if (form == "remove" && parts.size() == 4) {
    command.name = std::string(parts[2]);
    command.key = std::string(parts[3]);
    return command;
  }
  if (form == "add" && parts.size() == 3) {
    command.name = std::string(parts[2]);
    return command;
  }
  return invalid("catalogue takes set <entry> <key> [value], remove <entry> <key> or add <entry>");
}

// "plugins <ticket|file> <kind> [n|text]"
relay_command parse_plugins(std::string_view line, const std::vector<std::string_view>& parts) {
  constexpr const char* usage =
      "plugins takes a ticket or file name and plain, overrun [n], short [n], error <text>, "
      "break <n>, stall [n], stale, flip <n> or rate <n>";
  using kind = download_knob::kind;
  relay_command command;
  if (parts.size() < 3) return invalid(usage);
  command.what = relay_command::kind::plugins;
  command.name = std::string(parts[1]);
  const std::string_view word = parts[2];
  // A reference, so the branches below write into the command that is returned.
  download_knob& knob = command.knob;
  int n = 0;
  const bool no_more = parts.size() == 3;
  const bool one_more = parts.size() == 4;
  // The count after the kind: from 1, or from 0 when zero_too.
  const auto number = [&](bool zero_too) {
    // False unless there are exactly four words, so parts[3] exists when it is read and a surplus
    // word ends in the usage message.
    return one_more && (zero_too ? parse_number(parts[3], n) : parse_count(parts[3], n));
  };
  if (word == "plain" && no_more) {
    knob.what = kind::plain;
  } else if (word == "stale" && no_more) {
    knob.what = kind::stale_after_cancel;
  } else if ((word == "overrun" || word == "short") && (no_more || number(false))) {
    knob.what = word == "overrun" ? kind::overrun : kind::short_complete;
    // Without a number, bytes keeps the default that download_knob gives it.
    if (one_more) knob.bytes = static_cast<unsigned long long>(n);
  } else if (word == "stall" && (no_more || number(true))) {
    knob.what = kind::stall;
    // Without a number, n is still 0 here, so "stall" and "stall 0" give the same knob.
    knob.at = static_cast<unsigned long long>(n);
  } else if ((word == "break" && number(false)) || (word == "flip" && number(true))) {
    // A break needs a position of at least 1, while a flip may name position 0, the first byte.
    knob.what = word == "break" ? kind::break_at : kind::flip;
    knob.at = static_cast<unsigned long long>(n);
  } else if (word == "rate" && number(false)) {
    knob.what = kind::rate;
    knob.bytes = static_cast<unsigned long long>(n);
  } else if (word == "error" && parts.size() >= 4) {
    knob.what = kind::error;
    knob.text = rest_of_line(line, parts[3], parts.back());
  } else {
    return invalid(usage);
  }
  return command;
}

}  // namespace

// The first branch that matches the verb returns. "drop" has two forms told apart by the word
// count: three words name a side of a session, and other counts fall through to the end, which
// "push" shares.
relay_command relay_command::parse(std::string_view line) {
  const std::vector<std::string_view> parts = words(line);
  relay_command command;
  // A blank line gives kind none rather than invalid, so it carries no error.
  if (parts.empty()) return command;
  const std::string_view verb = parts[0];
  if (verb == "quit") {
    if (parts.size() != 1) return invalid("quit takes no argument");
    command.what = kind::quit;
    return command;
  }
  if (verb == "web-session") return parse_web_session(line, parts);
  if (verb == "catalogue") return parse_catalogue(line, parts);
  if (verb == "plugins") return parse_plugins(line, parts);
  if (verb == "set") {
    if (parts.size() < 3) return invalid("set takes a knob and a value");
    command.what = kind::set;
    command.name = std::string(parts[1]);
    // The rest of the line, blanks inside kept: a file name may hold them.
    command.value = rest_of_line(line, parts[2], parts.back());
    return command;
  }
  if (verb == "fail") {
    // "fail 12 5 not now" gives call 12, error code 5 and the value "not now".
    if (parts.size() < 3 || !parse_number(parts[1], command.call) ||
        !parse_number(parts[2], command.error_code))
      return invalid("fail takes a call number, an error code and a text if any");
    command.what = kind::fail;
    if (parts.size() > 3) command.value = rest_of_line(line, parts[3], parts.back());
    return command;
  }
  if (verb == "hang") {
    if (parts.size() != 2 || !parse_number(parts[1], command.call))
      return invalid("hang takes a call number");
    command.what = kind::hang;
    return command;
  }
  if (verb == "redirect") {
    // Set before the test because parse_count runs only when a fourth word is there; with three
    // words this 1 stays.
    command.times = 1;
    if ((parts.size() != 3 && parts.size() != 4) || !is_code(parts[1]) ||
        (parts.size() == 4 && !parse_count(parts[3], command.times)))
      return invalid("redirect takes a code, a host and a count if any");
    command.what = kind::redirect;
    command.code = std::string(parts[1]);
    command.name = std::string(parts[2]);
    return command;
  }
  if (verb == "cmd") return parse_server_command(line, parts);
  if (verb == "msg") return parse_named_message(parts);
  if (verb == "pair") {
    if (parts.size() != 3 || !parse_end(parts[1], command.connection, command.channel) ||
        !parse_end(parts[2], command.peer_connection, command.peer_channel))
      return invalid("pair takes two channels as <conn>:<ch>");
    command.what = kind::pair;
    return command;
  }
  if (verb == "drop" && parts.size() == 3)
    return parse_side(kind::drop_side, parts, "drop takes a code and desk or client");
  if (verb == "inject") {
    int n = 0;
    relay_command injected;
    // The word in parts[3] decides which of the two lines parses n, so at most one of them writes
    // it. Random needs 1 to 1048576 bytes; truncate also takes 0 and has no such limit.
    const bool random = parts.size() == 5 && parts[3] == "random" && parse_count(parts[4], n) && n <= 1048576;
    const bool truncate = parts.size() == 5 && parts[3] == "truncate" && parse_number(parts[4], n);
    if ((!random && !truncate) || !is_code(parts[1]) || !parse_role(parts[2], injected.role))
      return invalid("inject takes a code, desk or client, and random <n> or truncate <n>");
    injected.what = kind::inject;
    injected.code = std::string(parts[1]);
    injected.form = std::string(parts[3]);
    injected.bytes = static_cast<std::uint64_t>(n);
    return injected;
  }
  if (verb == "pause")
    return parse_side(kind::pause, parts, "pause takes a code and desk or client");
  if (verb == "resume")
    return parse_side(kind::resume, parts, "resume takes a code and desk or client");
  if (verb == "cut") {
    int bytes = 0;
    // The connection must be at least 1, but the byte count may be 0: "cut 3 after 0 bytes"
    // passes.
    if (parts.size() != 5 || !parse_count(parts[1], command.connection) || parts[2] != "after" ||
        !parse_number(parts[3], bytes) || parts[4] != "bytes") {
      command.connection = 0;
      return invalid("cut takes <conn> after <n> bytes");
    }
    command.what = kind::cut;
    command.bytes = static_cast<std::uint64_t>(bytes);
    return command;
  }
  if (verb == "one-byte-frames") {
    if (parts.size() != 3 || !parse_count(parts[1], command.connection) ||
        (parts[2] != "on" && parts[2] != "off")) {
      command.connection = 0;
      return invalid("one-byte-frames takes a connection number and on or off");
    }
    command.what = kind::one_byte_frames;
    // The test above let only "on" and "off" through, so false means "off".
    command.on = parts[2] == "on";
    return command;
  }
  const bool push = verb == "push";
  if (verb != "drop" && !push) return invalid("unknown command");
  // A wrong word count gives an empty view, which parse_count refuses, so it ends in the same
  // message as a malformed number. "drop 7" has its two words and yields 7; "push 7" lacks the
  // name and fails.
  const std::string_view number = parts.size() == (push ? 3u : 2u) ? parts[1] : std::string_view();
  if (!parse_count(number, command.connection)) {
    command.connection = 0;
    return invalid(push ? "push takes a connection number and a message name"
                        : "drop takes one connection number, or a code and desk or client");
  }
  command.what = push ? kind::push : kind::drop;
  if (push) command.name = std::string(parts[2]);
  return command;
}

}  // namespace standin
