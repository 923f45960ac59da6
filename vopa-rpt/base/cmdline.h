#pragma once

#include <string>
#include <vector>

namespace vopa {

// Splits a command line into arguments and appends them to `arguments`
// (which is not cleared); returns how many elements `arguments` holds
// afterwards.
//
// Arguments are separated by white space (space, \t, \n, \v, \f, \r). An
// argument that starts with '"' runs to the next '"' and may be empty; inside
// it a '"' directly after a backslash replaces that backslash instead of
// ending the argument, and a missing closing quote ends it at the end of the
// line. Reading goes on right after a closing quote. Any other argument runs
// to the next white space; quotes inside it are ordinary characters.
//
// With first_is_program the first token is the program name: a quoted name
// runs to the next '"' with no escapes (without that quote nothing is
// appended and the result is 0); otherwise it runs to the first white space
// and is appended even when empty.
int parse_cmdline(const std::string& line, std::vector<std::string>& arguments,
                  bool first_is_program);

}  // namespace vopa
