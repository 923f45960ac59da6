#include "crash/crash_call.h"

#include <atomic>

#include "runtime/runtime_hooks.h"

namespace vopa {

namespace {

// The slot this module's final crash call lives in: the host's when bound.
crash_call_fn& current_slot() noexcept {
  return x_final_crash_function ? *x_final_crash_function : x_final_crash_function_call;
}

}  // namespace

void set_crash_call(crash_call_fn call) { std::atomic_ref<crash_call_fn>(current_slot()).store(call); }

crash_call_fn take_final_crash_call() noexcept {
  // An exchange, so that two crash paths racing each other cannot both get
  // the call.
  const crash_call_fn taken = std::atomic_ref<crash_call_fn>(current_slot()).exchange(nullptr);
  std::atomic_ref<crash_call_fn>(x_final_crash_function_call).store(nullptr);
  return taken;
}

}  // namespace vopa
