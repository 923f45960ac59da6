#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vopa {

// The command line that the final crash call starts after a crash: made
// ready in fixed memory while the program runs, because nothing may be built
// once a fault is in progress.

// Room for the program path with its NUL.
constexpr std::size_t relaunch_program_capacity = 1024;
// Room for the argument pointers (ending with a null pointer) followed by the
// argument strings, each with its NUL.
constexpr std::size_t relaunch_block_capacity = 2048;

// Splits an extra-argument text into words: an unquoted blank ends a
// non-empty word; a double or single quote at the start of a word opens a
// quoted word, which keeps its blanks and other quotes and ends at the same
// quote character, even when empty; any other quote character is dropped.
// The last word counts at the end of the text, also when its quote is left
// open. `a "b c" '' d` gives a, "b c", "" and d.
std::vector<std::string> split_argument_words(const std::string& text);

// Throws vopa::exception "buffer_overflow" unless the program path and the
// argument list (arguments[0] being the program) fit the fixed memory.
// Changes nothing.
void check_relaunch_fits(const std::string& program, const std::vector<std::string>& arguments);

// Copies the program path and the argument list into the fixed memory after
// check_relaunch_fits. The final crash call must not be set meanwhile.
void prepare_relaunch(const std::string& program, const std::vector<std::string>& arguments);

// Empties the prepared program path; starting then does nothing.
void clear_relaunch();

// What is prepared: the program path ("" when none) and its argument vector.
const char* relaunch_program();
char* const* relaunch_arguments();

// Starts the prepared command in a child process and returns its id (-1 when
// nothing is prepared or the fork fails); the child runs with no signal
// blocked. Safe on the crash path: it uses only the fixed memory and
// async-signal-safe calls.
pid_t start_relaunch();

// The final crash call: start_relaunch, result dropped.
void relaunch_after_crash();

}  // namespace vopa
