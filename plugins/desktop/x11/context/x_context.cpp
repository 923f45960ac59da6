/*
 * Builds the shared connection and loop, and keeps the process's current context in a guarded
 * slot.
 */
#include "context/x_context.h"

#include <utility>

#include "base/exception.h"
#include "runtime/guarded_slot.h"

namespace x11 {

// The loop is built over m_x, so m_x must stay declared before m_loop; destruction then takes the
// loop first.
context::context(const std::string& display_name)
    : m_display_name(display_name), m_x(display_name), m_loop(m_x) {}

namespace {

vopa::guarded_slot<std::shared_ptr<context>>& current_slot() {
  static vopa::guarded_slot<std::shared_ptr<context>> slot;
  return slot;
}

}  // namespace

void set_current_context(std::shared_ptr<context> current) {
  current_slot().set(std::move(current));
}

std::shared_ptr<context> current_context() {
  return current_slot().get();
}

std::shared_ptr<context> require_context() {
  // Read once, so the pointer checked is the pointer returned.
  std::shared_ptr<context> c = current_context();
  if (!c) throw vopa::exception("no X context");
  return c;
}

}  // namespace x11
