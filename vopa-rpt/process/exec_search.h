#pragma once

#include <string>
#include <vector>

namespace vopa {

// The paths to hand to execve, in order, to find a program the way execvp
// does, worked out before a fork so that the child only has to try them.
//
// A program name that holds a "/" is the only candidate, as it is. A bare
// name is looked for in each folder of search_path (the value of PATH; its
// entries are separated by ':', an empty entry is the current folder), or in
// "/bin:/usr/bin" when search_path is null. An empty name gives no candidates.
std::vector<std::string> exec_candidates(const std::string& program, const char* search_path);

// Whether execve's error (errno) means "not here" and the next candidate is
// worth trying, as execvp treats it.
bool try_next_candidate(int error);

}  // namespace vopa
