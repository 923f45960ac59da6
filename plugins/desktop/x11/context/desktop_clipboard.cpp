/*
 * Holds one process-wide clipboard factory and makes clipboards from it, with a do-nothing
 * clipboard as the fallback.
 */
#include "context/desktop_clipboard.h"

#include <utility>

#include "runtime/guarded_slot.h"

namespace x11 {

namespace {

vopa::guarded_slot<desktop_clipboard_factory>& factory_slot() {
  static vopa::guarded_slot<desktop_clipboard_factory> slot;
  return slot;
}

}  // namespace

void set_desktop_clipboard_factory(desktop_clipboard_factory factory) {
  factory_slot().set(std::move(factory));
}

std::unique_ptr<desktop_clipboard> create_desktop_clipboard(const std::shared_ptr<context>& x) {
  const desktop_clipboard_factory f = factory_slot().get();
  std::unique_ptr<desktop_clipboard> made;
  if (f) made = f(x);
  // Covers both an unbound factory and one that returned null, so callers need no null check.
  if (!made) made = std::make_unique<null_desktop_clipboard>();
  return made;
}

}  // namespace x11
