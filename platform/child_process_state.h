#pragma once

// What a child does to its process state between fork (or vfork) and exec.
// Both are async-signal-safe and touch only the child's own signal table and
// descriptor table.
namespace platform {

// Every disposition back to default: handlers are reset by exec anyway, but
// ignored signals would stay ignored (the runtime ignores SIGPIPE).
void reset_signal_dispositions() noexcept;

// Closes the descriptors from `from` to `to`; without close_range, one by
// one below limit.
void close_descriptors(int from, int to, int limit) noexcept;

}  // namespace platform
