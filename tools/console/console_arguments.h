#pragma once

#include <string>
#include <vector>

namespace qor_console {

// What is wrong with the console's arguments, one text each, in order;
// empty when nothing is. program_arguments are the words of the command
// line (each "--cmd FILE" among them must name a file that can be read);
// all_arguments are the words of every source, argument files included and
// "--cmd" with its file left out ("app_args"), each of which must be an
// option the console knows, with its value where it takes one.
std::vector<std::string> argument_problems(const std::vector<std::string>& program_arguments,
                                           const std::vector<std::string>& all_arguments);

}  // namespace qor_console
