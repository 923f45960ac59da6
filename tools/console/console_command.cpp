/*
 * Turns text into typed values: parse() makes a console_command of one input line, and of()
 * derives the session mode from the program arguments. parse() cuts the line into words, chooses
 * by the first one and fills just the fields that command uses. Bad input does not throw; it comes
 * back as kind::invalid with the explanation in error, while a blank line gives kind::empty.
 */
#include "tools/console/console_command.h"

namespace qor_console {
namespace {

// The words are views into line, not copies. parse() relies on this to work out a word's offset
// from its data pointer, and they must not outlive the line's buffer.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

// Starts from a fresh command, so fields that parse() had filled before it met the error are not
// handed on.
console_command invalid(std::string error) {
  console_command c;
  c.what = console_command::kind::invalid;
  c.error = std::move(error);
  return c;
}

// One character stands for itself; "0x" and hex digits give any keysym.
bool keysym_of(std::string_view word, std::uint32_t& keysym) {
  if (word.size() == 1) {
    // A lone digit is a character too: "5" gives 53, not 5. The cast keeps bytes above 127 from
    // turning into huge values where char is signed.
    keysym = static_cast<unsigned char>(word[0]);
    return true;
  }
  // The length limits leave 1 to 8 digits after "0x", so the value always fits 32 bits.
  if (word.size() < 3 || word.size() > 10 || word.substr(0, 2) != "0x") return false;
  std::uint32_t value = 0;
  for (const char c : word.substr(2)) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    // Each digit moves the earlier ones up by four bits: "0xff0d" goes 15, 255, 4080, 65293.
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  keysym = value;
  return true;
}

// A decimal screen coordinate from 0 to 65535, without leading zeros.
bool coordinate_of(std::string_view word, int& out) {
  // At most five digits means at most 99999, which cannot overflow an int; the range check below
  // then refuses values such as 70000.
  if (word.empty() || word.size() > 5 || (word.size() > 1 && word[0] == '0')) return false;
  int value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  out = value;
  return true;
}

}  // namespace

console_command console_command::parse(std::string_view line) {
  // Has to come before the split, which knows only blanks and tabs: "stop\r" would otherwise be an
  // unknown command.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::vector<std::string_view> words = words_of(line);
  console_command c;
  if (words.empty()) return c;
  const std::string_view verb = words.front();
  if (verb == "result") {
    if (words.size() < 2) return invalid("result needs a name: result <name> <key=value>...");
    c.what = kind::result;
    c.result_name = std::string(words[1]);
    for (std::size_t i = 2; i < words.size(); ++i) {
      // The first '=' divides the word, so "a=b=c" is key "a" with value "b=c", "a=" has an empty
      // value and "=b" is refused. A value cannot hold a blank, as the word ends there.
      const std::size_t equals = words[i].find('=');
      if (equals == std::string_view::npos || equals == 0)
        return invalid("result field is not key=value: " + std::string(words[i]));
      std::string key(words[i].substr(0, equals));
      if (c.result_fields.count(key)) return invalid("result field given twice: " + key);
      c.result_fields.emplace(std::move(key), std::string(words[i].substr(equals + 1)));
    }
    return c;
  }
  if (verb == "plugin-send") {
    if (words.size() < 3) return invalid("plugin-send needs a plug-in and a text: plugin-send <name> <text>");
    c.what = kind::plugin_send;
    c.plugin_name = std::string(words[1]);
    // The text runs from its first word to the end of the line, blanks kept.
    c.plugin_data = std::string(line.substr(static_cast<std::size_t>(words[2].data() - line.data())));
    // In "plugin-send p  a  b" the third word starts at offset 15, so the text is "a  b": the
    // blanks before it are lost, those inside it and at its end are kept.
    return c;
  }
  if (verb == "key") {
    if (words.size() != 2 || !keysym_of(words[1], c.keysym))
      return invalid("key takes one keysym: a character, or 0x and 1 to 8 hex digits");
    c.what = kind::key;
    return c;
  }
  if (verb == "click") {
    if (words.size() != 3 || !coordinate_of(words[1], c.x) || !coordinate_of(words[2], c.y))
      return invalid("click takes a point: click <x> <y>, each from 0 to 65535");
    c.what = kind::click;
    return c;
  }
  if (verb == "snapshot") {
    if (words.size() < 2) return invalid("snapshot needs a file: snapshot <file.png>");
    c.what = kind::snapshot;
    // The file name runs to the end of the line, blanks kept.
    c.file = std::string(line.substr(static_cast<std::size_t>(words[1].data() - line.data())));
    return c;
  }
  if (verb == "consent") {
    static const std::pair<const char*, answer> answers[] = {
        {"continue", answer::continue_}, {"control", answer::control}, {"deny", answer::deny}};
    for (const auto& [name, given] : answers) {
      // The word count is tested inside the loop, so a missing or an extra word matches no answer
      // and ends in the error below.
      if (words.size() != 2 || words[1] != name) continue;
      c.what = kind::consent;
      c.consent = given;
      return c;
    }
    return invalid("consent takes one answer: consent continue|control|deny");
  }
  static const std::pair<const char*, kind> plain[] = {{"stop", kind::stop},
                                                       {"force-stop", kind::force_stop},
                                                       {"save-restore", kind::save_restore},
                                                       {"status", kind::status},
                                                       {"sessions", kind::sessions},
                                                       {"plugins", kind::plugins},
                                                       {"view", kind::view}};
  for (const auto& [name, what] : plain) {
    if (verb != name) continue;
    if (words.size() != 1) return invalid(std::string(name) + " takes no arguments");
    c.what = what;
    return c;
  }
  return invalid("unknown command: " + std::string(verb) +
                 " (stop, force-stop, save-restore, result, status, sessions, plugins, plugin-send, view, key, "
                 "click, snapshot, consent)");
}

// An option that names the client counts only if a word follows it; a trailing "--connect" alone
// leaves the mode at none.
console_mode console_mode::of(const std::vector<std::string>& arguments) {
  bool desk = false, client = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--get-code") {
      desk = true;
    } else if ((arguments[i] == "--connect" || arguments[i] == "--connect-restore") &&
               i + 1 < arguments.size()) {
      client = true;
      // Skips the value, so "--connect --get-code" means client and not conflict, in line with how
      // argument_problems() reads the same words.
      ++i;
    }
  }
  console_mode mode;
  if (desk && client)
    mode.what = kind::conflict;
  else if (desk)
    mode.what = kind::desk;
  else if (client)
    mode.what = kind::client;
  return mode;
}

}  // namespace qor_console
