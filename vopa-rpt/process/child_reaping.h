#pragma once

#include <sys/types.h>

namespace vopa {

// The status of an ended child as the process runner reports it: the exit
// code (0 to 255) after a normal exit, minus the signal's number after death
// by a signal.
long long exit_status(int wait_status);

// waitpid, started again when a signal interrupts it.
pid_t wait_for_child(pid_t pid, int* wait_status, int options);

// Ends a child that leads its own process group and reaps it. A child that
// has already ended is only reaped; otherwise SIGKILL goes to the child and
// its whole group, so that programs it started cannot keep running (and
// holding its pipes) after it.
void kill_and_reap(pid_t pid);

}  // namespace vopa
