#pragma once

#include <cstddef>

namespace platform {

// An alternate signal stack for the calling thread, so that a fault
// handler still has room to run when the thread has used up its own stack.
// Made and destroyed on the thread it serves. A thread that already has an
// alternate stack keeps it: the sanitizers install their own and free it
// themselves when the thread ends.
class alt_signal_stack {
 public:
  // Usable bytes: enough for the crash writers (about 8 KiB) with room to
  // spare for sanitizer-instrumented frames.
  static constexpr std::size_t size = 128 * 1024;

  // Maps the stack below one inaccessible guard page and installs it. When
  // the mapping or installation fails the thread simply has none (signals
  // then run on its own stack).
  alt_signal_stack() noexcept;
  // Uninstalls and unmaps the stack when this object installed it.
  ~alt_signal_stack();
  alt_signal_stack(const alt_signal_stack&) = delete;
  alt_signal_stack& operator=(const alt_signal_stack&) = delete;

  // True when this object installed the thread's alternate stack.
  bool installed() const noexcept { return m_mapping != nullptr; }
  // The lowest usable address, or null when not installed.
  void* base() const noexcept;

 private:
  void* m_mapping = nullptr;  // the guard page, then the stack
};

}  // namespace platform
