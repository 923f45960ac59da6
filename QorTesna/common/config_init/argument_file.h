#pragma once

#include <cstddef>
#include <string>

namespace qor_tesna {

// An argument file ("--cmd", cmdline.txt, custom_cmdline*.txt) is a plain
// text file of command-line arguments. Anyone who can place one where the
// program looks can hand it options, so only a regular file reached without
// a symbolic link at its own name is read, and only when it is small.
constexpr std::size_t argument_file_limit = 64 * 1024;

struct argument_file_text {
  // The whole file; empty when nothing was read.
  std::string text;
  // Why the file was not read, for the log: a symbolic link, not a regular
  // file, too large. Empty when it was read, or could not be opened or read
  // at all (missing, no permission), which callers pass over without a word.
  std::string refusal;
  // Why the file could not be opened or read (the system's text: "No such
  // file or directory", ...); empty otherwise. For callers that name a
  // file themselves, such as "--cmd", and so must hear of it.
  std::string unreadable;
};

// Opens the path with O_NOFOLLOW and O_NONBLOCK (a FIFO does not stall the
// start), checks the open file with fstat and reads at most
// argument_file_limit bytes. Never throws.
argument_file_text read_argument_file(const std::string& path);

}  // namespace qor_tesna
