/*
 * Checks the console's arguments and collects readable complaints instead of stopping at the
 * first. One pass over the command line tries the argument files named by "--cmd"; a second pass
 * over the words of every source holds them against known_options.
 */
#include "tools/console/console_arguments.h"

#include <string_view>

#include "config_init/argument_file.h"

namespace qor_console {
namespace {

// The options the console acts on (through the session and the start-up
// configuration), and whether each takes a value.
struct known_option {
  std::string_view name;
  bool takes_value;
};

// An option missing here is reported as unknown, and a wrong takes_value makes the check misread
// the word that follows it.
constexpr known_option known_options[] = {
    {"--get-code", false},          {"--connect", true},           {"--connect-restore", true},
    {"--username", true},           {"--password", true},          {"--web-login", true},
    {"--grid-conf", true},          {"--output-file", true},       {"--auto-close", false},
    {"--session-message", true},    {"--proxy-notification", true}, {"--proxy-address", true},
    {"--proxy-address-hint", true}, {"--httpt-port", true},        {"--conn-options", true},
    {"--force-transport", true},    {"--notification-file", true}, {"--notification-slot", true},
    {"--wait-for-console", false},  {"--open-at-end", true},       {"--on-load", true},
    {"--on-join", true},            {"--on-connect", true},        {"--on-disconnect", true},
    {"--on-close", true},
};

const known_option* find_option(std::string_view name) {
  for (const known_option& option : known_options)
    if (option.name == name) return &option;
  return nullptr;
}

}  // namespace

std::vector<std::string> argument_problems(const std::vector<std::string>& program_arguments,
                                           const std::vector<std::string>& all_arguments) {
  std::vector<std::string> problems;
  for (std::size_t i = 0; i < program_arguments.size(); ++i) {
    if (program_arguments[i] != "--cmd") continue;
    if (i + 1 >= program_arguments.size()) {
      problems.push_back("--cmd needs the name of an argument file");
      break;
    }
    // The word after "--cmd" is taken as the file name whatever it looks like, and the step keeps
    // it from being examined as an option itself.
    const std::string& path = program_arguments[++i];
    const qor_tesna::argument_file_text file = qor_tesna::read_argument_file(path);
    if (!file.unreadable.empty())
      problems.push_back("--cmd " + path + ": " + file.unreadable);
    else if (!file.refusal.empty())
      problems.push_back("--cmd " + path + ": not read, " + file.refusal);
  }
  for (std::size_t i = 0; i < all_arguments.size(); ++i) {
    const std::string& word = all_arguments[i];
    const known_option* option = find_option(word);
    if (!option) {
      // Only the look of the word decides the wording: "-x" is an unknown option, "x" an
      // unexpected argument.
      problems.push_back(word.starts_with("-") ? "unknown option " + word : "unexpected argument " + word);
      continue;
    }
    if (!option->takes_value) continue;
    if (i + 1 >= all_arguments.size()) {
      problems.push_back(word + " needs a value");
      break;
    }
    // Steps over the value unseen, even one that starts with "-". For "--connect --get-code", i
    // goes from 0 to 1 here and the loop ends, so "--get-code" counts as the value and no problem
    // is reported.
    ++i;
  }
  return problems;
}

}  // namespace qor_console
