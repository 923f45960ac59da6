/*
 * Answers the "monitors" call by listing the monitors afresh each time and putting their names in
 * an array. An unknown key, a failed listing and an empty list all give the same null element.
 */
#include "entry/basic_gui_actions.h"

#include <vector>

#include "base/exception.h"
#include "drivers/monitor.h"
#include "log/errlog.h"
#include "runtime/executor.h"

namespace desktop {

basic_gui_actions::basic_gui_actions() : state_callback_proxy(vopa::executor{}) {}

qorjson::element basic_gui_actions::handle_callback(const std::string& key, const qorjson::element&) {
  qorjson::element answer;
  if (key != "monitors") return answer;
  std::vector<jorm::monitor> monitors;
  try {
    jorm::get_monitors(monitors);
  } catch (const vopa::exception& e) {
    // No display to list (no X server, a broken connection): no choice.
    vopa::errlog("desktop").log(0, "monitors: " + e.description());
    return answer;
  }
  if (monitors.empty()) return answer;
  // The answer becomes an array only here, past the last early return, which keeps it null until
  // then.
  qorjson::element::array_type& names = answer.make_array();
  for (const jorm::monitor& m : monitors) {
    qorjson::element name;
    name.make_string() = m.name;
    names.push_back(std::move(name));
  }
  return answer;
}

}  // namespace desktop
