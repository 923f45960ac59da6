#include "entry/load_plugin.h"

#include <exception>
#include <string>

#include "base/exception.h"
#include "context/desktop_counters.h"
#include "context/host_text.h"
#include "core/log_switches.h"
#include "displays/screen_list.h"
#include "entry/basic_gui_actions.h"
#include "entry/desktop_info_element.h"
#include "entry/desktop_session.h"
#include "log/errlog.h"
#include "plugin_abi/refc_obj.h"
#include "runtime/refc_obj.h"
#include "startup/init.h"

namespace desktop {

namespace {

// Binds this copy of the runtime to the host's table; false when it cannot
// (a second start in the process among them). The start object lives until
// the process ends.
bool bind_runtime(plugin_abi::init_ifc* init) {
  try {
    new vopa::init(init->get_api(), vopa::module_profile::desktop_plugin);
    return true;
  } catch (...) {
    return false;
  }
}

// The handler of "monitors" on the root's "desktop" node; the tree keeps
// it for as long as the process runs.
void serve_gui_actions(plugin_abi::init_ifc* init) {
  const vopa::refc_obj<basic_gui_actions> actions(new basic_gui_actions);
  plugin_abi::state_ifc* root = init->get_state();
  if (!root) return;
  actions->proxy_state.state_init(plugin::state(root).get_state_ifc("desktop"));
  actions->state_callback_add("monitors");
}

void register_counters(plugin_abi::init_ifc* init) {
  desktop_counters& c = counters();
  init->register_counter("desktop_socket_count", &c.socket_count);
  init->register_counter("desktop_socket_options_count", &c.socket_options_count);
  init->register_counter("desktop_session_count", &c.session_count);
  init->register_counter("desktop_actions_count", &c.actions_count);
  init->register_counter("desktop_jorm_trans_count", &c.jorm_trans_count);
  init->register_counter("desktop_jorm_sink_count", &c.jorm_sink_count);
}

}  // namespace

std::int32_t load_plugin(plugin_abi::init_ifc* init) {
  // A refused second call leaves the first host's init object in place.
  if (!init || !bind_runtime(init)) return 1;
  set_host_init(init);
  // The host runs no X context: monitors are read from $DISPLAY's server
  // at each call.
  x11::bind_display_monitor_source();
  serve_gui_actions(init);
  jorm::init_logging();
  register_counters(init);
  init->register_plugin("desktop", &desktop_session::create, &desktop_info_element);
  return 0;
}

}  // namespace desktop
