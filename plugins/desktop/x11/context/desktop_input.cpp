/*
 * Holds one process-wide input factory and makes inputs from it, with a do-nothing input as the
 * fallback.
 */
#include "context/desktop_input.h"

#include <utility>

#include "runtime/guarded_slot.h"

namespace x11 {

namespace {

vopa::guarded_slot<desktop_input_factory>& factory_slot() {
  static vopa::guarded_slot<desktop_input_factory> slot;
  return slot;
}

}  // namespace

void set_desktop_input_factory(desktop_input_factory factory) {
  factory_slot().set(std::move(factory));
}

std::unique_ptr<desktop_input> create_desktop_input(const std::shared_ptr<context>& x) {
  // A local copy is called, so rebinding the factory meanwhile affects only later calls.
  const desktop_input_factory f = factory_slot().get();
  std::unique_ptr<desktop_input> made;
  if (f) made = f(x);
  if (!made) made = std::make_unique<null_desktop_input>();
  return made;
}

}  // namespace x11
