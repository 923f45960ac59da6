#include "drivers/driver_factories.h"

#include <mutex>
#include <utility>

#include "base/exception.h"
#include "drivers/key_translation.h"

namespace jorm {
namespace {

// One bound function per seam. Calls copy the function out under the lock
// and run it outside, so a factory may take its time or rebind.
template <class F>
class seam {
 public:
  void set(F f) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_f = std::move(f);
  }
  F get() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_f;
  }

 private:
  std::mutex m_lock;
  F m_f;
};

seam<desktop_driver_factory>& desktop_seam() {
  static seam<desktop_driver_factory> s;
  return s;
}
seam<monitor_source>& monitor_seam() {
  static seam<monitor_source> s;
  return s;
}
seam<clipboard_driver_factory>& clipboard_seam() {
  static seam<clipboard_driver_factory> s;
  return s;
}
seam<whiteboard_factory>& whiteboard_seam() {
  static seam<whiteboard_factory> s;
  return s;
}
seam<key_translator>& key_seam() {
  static seam<key_translator> s;
  return s;
}

}  // namespace

void set_desktop_driver_factory(desktop_driver_factory factory) {
  desktop_seam().set(std::move(factory));
}

vopa::refc_obj<desktop_driver> create_desktop_driver(const vopa::executor& encoder_executor) {
  desktop_driver_factory f = desktop_seam().get();
  if (!f) throw vopa::exception("no desktop driver");
  vopa::refc_obj<desktop_driver> driver = f(encoder_executor);
  if (!driver) throw vopa::exception("no desktop driver");
  return driver;
}

void set_monitor_source(monitor_source source) { monitor_seam().set(std::move(source)); }

void get_monitors(std::vector<monitor>& monitors) {
  monitors.clear();
  monitor_source f = monitor_seam().get();
  if (f) f(monitors);
}

void set_clipboard_driver_factory(clipboard_driver_factory factory) {
  clipboard_seam().set(std::move(factory));
}

vopa::refc_obj<clipboard_driver> create_clipboard_driver() {
  clipboard_driver_factory f = clipboard_seam().get();
  if (!f) return {};
  return f();
}

void set_whiteboard_factory(whiteboard_factory factory) {
  whiteboard_seam().set(std::move(factory));
}

vopa::refc_obj<whiteboard_driver> create_whiteboard(int kind) {
  whiteboard_factory f = whiteboard_seam().get();
  vopa::refc_obj<whiteboard_driver> board;
  if (f) board = f(kind);
  if (!board) board = vopa::refc_obj<whiteboard_driver>(new null_whiteboard);
  return board;
}

void set_key_translator(key_translator translator) { key_seam().set(std::move(translator)); }

}  // namespace jorm

namespace keys {

bool translate(std::uint32_t native_key, std::uint32_t native_modifiers, char16_t& character) {
  jorm::key_translator f = jorm::key_seam().get();
  return f && f(native_key, native_modifiers, character);
}

}  // namespace keys
