#pragma once

// Process-wide signal dispositions that a program's runtime sets once. A
// plug-in's copy leaves them to its host.
namespace vopa {

// A write to a closed socket or pipe reports EPIPE instead of ending the
// process.
void disable_sigpipe();

// SIGCHLD gets an empty handler rather than SIG_IGN, so children that exit
// stay waitable by the process runner.
void disable_sigchild();

}  // namespace vopa
