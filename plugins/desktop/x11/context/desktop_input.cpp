#include "context/desktop_input.h"

#include <mutex>
#include <utility>

namespace x11 {

namespace {

std::mutex& factory_mutex() {
  static std::mutex m;
  return m;
}

desktop_input_factory& factory_slot() {
  static desktop_input_factory f;
  return f;
}

}  // namespace

void set_desktop_input_factory(desktop_input_factory factory) {
  std::lock_guard lock(factory_mutex());
  factory_slot() = std::move(factory);
}

std::unique_ptr<desktop_input> create_desktop_input(const std::shared_ptr<context>& x) {
  desktop_input_factory f;
  {
    std::lock_guard lock(factory_mutex());
    f = factory_slot();
  }
  std::unique_ptr<desktop_input> made;
  if (f) made = f(x);
  if (!made) made = std::make_unique<null_desktop_input>();
  return made;
}

}  // namespace x11
