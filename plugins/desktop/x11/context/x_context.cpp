#include "context/x_context.h"

#include <mutex>
#include <utility>

#include "base/exception.h"

namespace x11 {

context::context(const std::string& display_name)
    : m_display_name(display_name), m_x(display_name), m_loop(m_x) {}

namespace {

std::mutex& current_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<context>& current_slot() {
  static std::shared_ptr<context> c;
  return c;
}

}  // namespace

void set_current_context(std::shared_ptr<context> current) {
  std::shared_ptr<context> old;
  {
    std::lock_guard lock(current_mutex());
    old = std::exchange(current_slot(), std::move(current));
  }
}

std::shared_ptr<context> current_context() {
  std::lock_guard lock(current_mutex());
  return current_slot();
}

std::shared_ptr<context> require_context() {
  std::shared_ptr<context> c = current_context();
  if (!c) throw vopa::exception("no X context");
  return c;
}

}  // namespace x11
