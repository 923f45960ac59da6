#include "drivers/driver_factories.h"

#include <utility>

#include "base/exception.h"
#include "drivers/key_translation.h"
#include "runtime/guarded_slot.h"

namespace jorm {
namespace {

// Each slot is a function-local static, built on first use, so a setter may run during static
// initialisation of another source file.
vopa::guarded_slot<desktop_driver_factory>& desktop_seam() {
  static vopa::guarded_slot<desktop_driver_factory> s;
  return s;
}
vopa::guarded_slot<monitor_source>& monitor_seam() {
  static vopa::guarded_slot<monitor_source> s;
  return s;
}
vopa::guarded_slot<clipboard_driver_factory>& clipboard_seam() {
  static vopa::guarded_slot<clipboard_driver_factory> s;
  return s;
}
vopa::guarded_slot<whiteboard_factory>& whiteboard_seam() {
  static vopa::guarded_slot<whiteboard_factory> s;
  return s;
}
vopa::guarded_slot<key_translator>& key_seam() {
  static vopa::guarded_slot<key_translator> s;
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
  // A bound factory that returns null fails like an unbound one, so callers never receive a null
  // driver.
  if (!driver) throw vopa::exception("no desktop driver");
  return driver;
}

void set_monitor_source(monitor_source source) { monitor_seam().set(std::move(source)); }

void get_monitors(std::vector<monitor>& monitors) {
  // Cleared before the source is looked up, so old entries do not survive when none is bound.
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
  // Covers both an unbound factory and one that returned null; the result needs no null check.
  if (!board) board = vopa::refc_obj<whiteboard_driver>(new null_whiteboard);
  return board;
}

void set_key_translator(key_translator translator) { key_seam().set(std::move(translator)); }

}  // namespace jorm

namespace keys {

bool translate(std::uint32_t native_key, std::uint32_t native_modifiers, char16_t& character) {
  jorm::key_translator f = jorm::key_seam().get();
  // The test on f comes first because calling an empty std::function throws; character is then
  // left as it was.
  return f && f(native_key, native_modifiers, character);
}

}  // namespace keys
