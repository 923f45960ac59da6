#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "process/string_array.h"

namespace vopa {

// How a child is set up between fork and exec. Everything is worked out
// before the fork, because the child of a threaded process may only make
// async-signal-safe calls: no allocation, no locks, no logging.
struct child_plan {
  // Where the child ends up with respect to the caller's process group.
  enum class grouping {
    // Leads a process group of its own, so that killing it reaches whatever
    // it started as well.
    own_group,
    // Runs in a session of its own as an orphan: the child starts a new
    // session, forks once more and ends, leaving the program to its child.
    detached,
  };

  // Paths tried with execve in order (exec_candidates()).
  std::vector<std::string> programs;
  string_array argv;
  string_array envp;
  // The descriptors that become 0, 1 and 2; -1 keeps what the caller has
  // there. Each must be above 2, so that moving one into place cannot
  // overwrite another that is still to be moved.
  int standard[3] = {-1, -1, -1};
  // Further descriptors passed on to the program, sorted, all above 2.
  std::vector<int> keep_open;
  // Folders changed to in order before the exec.
  std::vector<std::string> folders;
  grouping group = grouping::own_group;
  // Where the fallback closing loop stops when close_range is not available.
  int descriptor_limit = 0;
};

// A plan that runs program (found as execvp would) with the argument vector
// program, args..., the caller's current environment, standard input,
// output and error as inherited, in a process group of its own.
child_plan make_child_plan(const std::string& program, const std::vector<std::string>& args);

// Forks and starts the plan in the child, which begins with every signal at
// its default disposition and none blocked. A child that cannot be set up or
// executed ends with _exit(127). Returns the child's id, or -1 with errno set
// when fork failed. With grouping::detached the id is that of the
// intermediate child, which the caller reaps at once.
pid_t start_child(const child_plan& plan);

// A descriptor moved to a number above 2, close-on-exec; the original is
// closed. Returns -1 (errno set, the original closed) when that fails.
int above_standard_descriptors(int descriptor);

}  // namespace vopa
