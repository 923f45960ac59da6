#pragma once

namespace vopa {

// Turns the termination signals SIGHUP, SIGINT and SIGTERM into one call of
// `function` on a thread of its own, so that the program shuts down in order
// and never inside a signal handler. The first termination signal wakes that
// thread, which calls the function once and ends; later signals wake nobody.
//
// Meant to be called once per process, at start-up. A second call, or a null
// function, throws the function exception "on_terminate"; a semaphore, thread or signal handler
// that cannot be set up throws vopa::exception in its system-error form. The
// second argument has no effect.
void on_terminate(void (*function)(), void* unused);

}  // namespace vopa
