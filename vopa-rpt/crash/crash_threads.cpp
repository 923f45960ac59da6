/*
 * Finds a thread's registers in the crash context, where the crashed thread has its own place and
 * the others are found by scanning the slots.
 */
#include "crash/crash_threads.h"

namespace vopa {

const platform::thread_registers* saved_registers(const crash_context& context, pid_t tid) noexcept {
  const platform::thread_registers* found = nullptr;
  if (tid == context.crashed_thread) {
    found = &context.crashed;
  } else {
    // The clamp bounds the scan whatever thread_count says.
    const std::size_t count = context.thread_count < crash_max_threads ? context.thread_count : crash_max_threads;
    for (std::size_t i = 0; i < count && found == nullptr; ++i)
      if (context.threads[i].tid == tid) found = &context.threads[i].registers;
  }
  return found != nullptr && found->available ? found : nullptr;
}

}  // namespace vopa
