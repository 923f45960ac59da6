/*
 * Drives a session's shared desktop from the console: it writes a setting and invokes a request on
 * the session's "desktop" state node, and sends keys and clicks through the input interface of
 * current frame 0. The constructor hooks up the frame registry first, so that the frame a plug-in
 * asks for after a request lands there. An empty answer means success, any other tells what went
 * wrong.
 */
#include "tools/console/desk_viewer.h"

#include "base/exception.h"
#include "json/typed_value.h"
#include "plugin_abi/input_event_ifc.h"
#include "plugin_abi/settings_origin.h"
#include "plugin_host/root_state.h"
#include "tools/console/frames/frame_registry.h"

namespace qor_console {
namespace {

// A lossless profile: full colour, ZRLE only.
const char lossless_quality[] = "ZRLE_24";

// Jorm's button mask: bit 0 is button 1.
constexpr std::int32_t button_1 = 1;
// key_event flags: bit 0 pressed, the method (0: keysym) above it.
constexpr std::int32_t keysym_pressed = 1, keysym_released = 0;

}  // namespace

desk_viewer::desk_viewer(const std::string& session_node, snapshot_writer write) : m_write(write) {
  console_frames::install();
  if (plugin_abi::state_ifc* root = plugin::get_root_state())
    m_desktop.state_init(plugin::state(root).get_state_ifc(session_node + ".desktop"));
}

std::string desk_viewer::view() {
  if (!m_desktop.ifc) return "no state tree";
  // The viewer takes its profile from the session's setting when the
  // client's stream begins.
  m_desktop.state_settings_init();
  m_desktop.state_settings_set("desktop.view_quality", qorjson::encode(lossless_quality), plugin_abi::RunningSession);
  // A vopa::exception becomes the answer; other exception types pass to the caller. Success does
  // not look for a frame, so key and click may still find none.
  try {
    m_desktop.state_callback_invoke("request", qorjson::encode(std::map<std::string, std::string>{{"control", "true"}}),
                                    false)
        .sync(10000);
  } catch (const vopa::exception& e) {
    return "the desktop plug-in did not take the request: " + e.description();
  }
  return "";
}

std::string desk_viewer::key(std::uint32_t keysym) {
  // This reference keeps the input alive from press to release, even if the frame closes
  // meanwhile.
  const vopa_abi::refc_obj<vopa_abi::input_event_ifc> input = console_frames::input(0);
  if (!input) return "no remote screen yet";
  input->key(keysym, keysym_pressed);
  input->key(keysym, keysym_released);
  return "";
}

std::string desk_viewer::click(int x, int y) {
  const vopa_abi::refc_obj<vopa_abi::input_event_ifc> input = console_frames::input(0);
  if (!input) return "no remote screen yet";
  const vopa_abi::Point at{x, y};
  // The mask tells which buttons are down, not what changed: 0, 1, 0 is a move, a press and a
  // release.
  input->pointer(at, 0);
  input->pointer(at, button_1);
  input->pointer(at, 0);
  return "";
}

std::string desk_viewer::snapshot(const std::string& file) {
  if (!m_write || !m_write(file)) return "no remote screen to write, or the file could not be written: " + file;
  return "";
}

}  // namespace qor_console
