#pragma once

#include <xcb/damage.h>
#include <xcb/xfixes.h>
#include <xcb/xcb.h>

#include <atomic>
#include <memory>
#include <string>

#include "capture/x11_desktop_frame.h"
#include "context/desktop_clipboard.h"
#include "context/desktop_input.h"
#include "context/x_context.h"
#include "displays/screen_list.h"
#include "drivers/desktop_driver.h"
#include "runtime/executor.h"

namespace x11 {

// How the X11 desktop driver learns what changed.
struct capture_options {
  // With desktop_driver 0 ("auto"): besides the damage reports, a full
  // compare every that many grabs catches drawing that reports no damage
  // (GL, video overlays).
  int full_compare_every = 30;
  // Use a shared pixmap as the frame's memory when the server offers one;
  // without, damage is read with a shared GetImage of its bounding box.
  bool shared_pixmaps = true;
};

// The desktop driver of an X11 desktop. With the setting desktop_driver 1
// ("poll") every grab reads the whole area and compares it tile by tile
// (capture mode 1); otherwise DAMAGE on the root window tells what changed
// and only that is read (capture mode 2, "hook"); with 0 ("auto") also a
// full compare every few grabs. Pixels come through MIT-SHM: a shared pixmap
// that is the frame's memory, filled by one CopyArea clipped to the damage
// in one round trip; else a shared GetImage of the damage's bounding box.
// Screens are never reported as moved: the copied region stays empty. When
// RandR reports a new screen layout, the next grab reads the monitors again
// (a new frame when the area changed). While a driver lives the screen saver
// is suspended.
//
// Its damage reports arrive on the context's event loop; its requests that
// wait for replies go over a connection of its own, so the loop's events
// are never stranded. Every operation runs on the encoder's executor.
class x11_desktop_driver final : public jorm::desktop_driver {
 public:
  // Throws vopa::exception when the server lacks MIT-SHM or DAMAGE or
  // cannot be reached.
  x11_desktop_driver(std::shared_ptr<context> x, capture_options options = {});
  ~x11_desktop_driver() override;

  void restart() override;
  bool get_frame_info(vopa_abi::Rect* area, jorm::pixel_format* format) override;
  void select_monitor(const std::string& name) override;
  void stop() override;
  void mouse_event(int buttons, const vopa_abi::Point* position) override;
  void key_event(bool down, std::uint16_t kind, std::uint32_t key) override;
  void set_clipboard(const std::string& text) override;
  void set_settings(const jorm::encoder_settings& new_settings) override;
  vopa::refc_obj<jorm::desktop_frame> grab(int wait_ms, const vopa_abi::Rect* wanted) override;
  bool user_active() override;

  // The selected monitor's name, empty for the whole desktop.
  const std::string& selected() const { return m_selected; }

 private:
  class damage_watch;
  class layout_watch;

  bool damage_mode() const;
  bool frame_pixmaps() const;
  void reinit();
  void start_sources();
  void stop_sources();
  // Reads what DAMAGE collected into the frame; returns it in frame
  // coordinates.
  jorm::Region take_damage(x11_desktop_frame& frame);
  // Reads the whole area into the frame and returns the tiles that changed.
  jorm::Region compare_all(x11_desktop_frame& frame);
  void read_all(x11_desktop_frame& frame);
  // Logs and drops the errors of requests without replies.
  void drain_own_events();

  std::shared_ptr<context> m_context;
  capture_options m_options;
  std::shared_ptr<connection> m_own;  // requests that wait for replies
  std::unique_ptr<desktop_input> m_input;
  std::unique_ptr<desktop_clipboard> m_clipboard;
  std::unique_ptr<damage_watch> m_damage;
  std::unique_ptr<layout_watch> m_layout;
  std::unique_ptr<shm_image> m_scratch;  // full compares and GetImage reads
  xcb_gcontext_t m_gc = 0;
  xcb_xfixes_region_t m_parts = 0;
  screen_list m_displays;
  std::string m_selected;
  vopa_abi::Rect m_area{0, 0, -1, -1};
  vopa::refc_obj<x11_desktop_frame> m_frame;
  bool m_started = false;
  bool m_full_read = false;     // read all of the area at the next grab, all changed
  bool m_compare_next = false;  // compare all of the area at the next grab
  bool m_saver_suspended = false;
  int m_grabs_since_compare = 0;
};

// Binds jorm::create_desktop_driver to x11_desktop_drivers over the current
// X context.
void bind_desktop_driver();

}  // namespace x11
