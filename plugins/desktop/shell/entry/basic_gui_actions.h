#pragma once

#include <cstdint>
#include <string>

#include "context/desktop_counters.h"
#include "json/element.h"
#include "plugin_state/state_callback_proxy.h"

namespace desktop {

// Serves the plug-in's process-wide user-interface calls, those of no one
// connection: "monitors" on the root state's "desktop" node answers the
// names of the local monitors, so the user interface can offer a choice
// before sharing. Calls run on the caller's thread; it keeps no state
// between them. One instance, made at load time; "desktop_actions_count"
// counts it.
class basic_gui_actions final : public plugin::state_callback_proxy {
 public:
  basic_gui_actions();

  std::int32_t add_ref() override { return count_add_ref(); }
  std::int32_t release() override { return count_release(); }

  // "monitors": an array of the monitors' names in the monitor list's
  // order, null when there is none; any other key: null.
  qorjson::element handle_callback(const std::string& key, const qorjson::element& value) override;

 private:
  counted_by m_counted{counters().actions_count};
};

}  // namespace desktop
