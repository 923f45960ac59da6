#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "runtime/rec_mutex.h"
#include "runtime/refc_obj.h"

namespace desktop {

// One monitor rectangle as the peer announced it: edges, not a size.
struct monitor_edges {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// What the peer's plug-in announced with its "handles" commands and its
// monitor list; one per socket, created empty and only ever growing. The
// flags are written on the socket's receive path and read from any thread.
class plugin_caps : public vopa::refc_obj_class {
 public:
  bool can_handle_F12 = false;
  bool can_handle_unicode = false;
  bool can_handle_admin = false;
  bool admin_active = false;
  bool can_handle_black = false;
  bool can_handle_clipboard = false;
  bool is_admin = false;
  bool is_elevated = false;
  bool is_vista = false;
  bool restart_active = false;
  bool can_handle_restart = false;
  bool can_req_show_control = false;
  bool can_req_show_hi_color = false;
  bool can_handle_reboot_norm = false;
  bool can_handle_reboot_safe = false;
  bool can_desktop_driver = false;

  // Guards the two monitor fields.
  vopa::rec_mutex lock;
  std::vector<std::uint32_t> monitor_ids;
  std::map<std::int32_t, monitor_edges> monitor_rects;
};

}  // namespace desktop
