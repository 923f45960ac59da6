#include "tools/console/console_command.h"

namespace qor_console {
namespace {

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

console_command invalid(std::string error) {
  console_command c;
  c.what = console_command::kind::invalid;
  c.error = std::move(error);
  return c;
}

}  // namespace

console_command console_command::parse(std::string_view line) {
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
    return c;
  }
  static const std::pair<const char*, kind> plain[] = {{"stop", kind::stop},
                                                       {"force-stop", kind::force_stop},
                                                       {"save-restore", kind::save_restore},
                                                       {"status", kind::status},
                                                       {"sessions", kind::sessions},
                                                       {"plugins", kind::plugins}};
  for (const auto& [name, what] : plain) {
    if (verb != name) continue;
    if (words.size() != 1) return invalid(std::string(name) + " takes no arguments");
    c.what = what;
    return c;
  }
  return invalid("unknown command: " + std::string(verb) +
                 " (stop, force-stop, save-restore, result, status, sessions, plugins, plugin-send)");
}

console_mode console_mode::of(const std::vector<std::string>& arguments) {
  bool desk = false, client = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--get-code") {
      desk = true;
    } else if ((arguments[i] == "--connect" || arguments[i] == "--connect-restore") &&
               i + 1 < arguments.size()) {
      client = true;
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
