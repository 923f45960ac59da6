#pragma once

namespace vopa {

// Waits until one descriptor is ready or the time-out passes. Readiness is
// asked for only through the flags given: POLLIN when readable is not null,
// POLLOUT when writable is not null; errors and hang-ups always end the wait.
// timeout is in seconds; a negative one waits without limit, 0 polls once.
// An interrupted wait starts again with the full time-out.
//
// Afterwards each non-null flag tells what was seen: readable = data or
// hang-up, writable = room to write, error = an error or an invalid
// descriptor. After a time-out all are false. A failing poll() throws the
// system error for "poll" in "wait_for_event".
void wait_for_event(int descriptor, bool* readable, bool* writable, bool* error, long timeout);

}  // namespace vopa
