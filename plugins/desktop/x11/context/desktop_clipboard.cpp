#include "context/desktop_clipboard.h"

#include <mutex>
#include <utility>

namespace x11 {

namespace {

std::mutex& factory_mutex() {
  static std::mutex m;
  return m;
}

desktop_clipboard_factory& factory_slot() {
  static desktop_clipboard_factory f;
  return f;
}

}  // namespace

void set_desktop_clipboard_factory(desktop_clipboard_factory factory) {
  std::lock_guard lock(factory_mutex());
  factory_slot() = std::move(factory);
}

std::unique_ptr<desktop_clipboard> create_desktop_clipboard(const std::shared_ptr<context>& x) {
  desktop_clipboard_factory f;
  {
    std::lock_guard lock(factory_mutex());
    f = factory_slot();
  }
  std::unique_ptr<desktop_clipboard> made;
  if (f) made = f(x);
  if (!made) made = std::make_unique<null_desktop_clipboard>();
  return made;
}

}  // namespace x11
