#include "plugin_state/state_counter.h"

#include <utility>

#include "plugin_abi/refc_obj.h"
#include "plugin_abi/xapi_in_string.h"
#include "runtime/notify_sink.h"

namespace plugin {

state_counter::state_counter(vopa::atomic* count) : shared_count(count) {}

state_counter::~state_counter() {
  // A destructor must not throw: a failed last write is logged.
  vopa::notify_sink("state_counter", [this] { stop(); });
}

bool state_counter::start(plugin_abi::state_ifc* parent, const std::string& path) {
  if (path.empty() || !counter_path.empty()) return false;
  // Like an unbound accessor, a missing parent throws the integer 1.
  if (!parent) throw 1;
  state_init(parent->get_state_ifc(xapi_in<std::string>(&path)));
  counter_path = path;
  if (shared_count->fetch_add(1) + 1 == 1) state_set<bool>("", true, false);
  return true;
}

void state_counter::stop() {
  // Cleared first, so a write that throws cannot count this object twice.
  if (std::exchange(counter_path, std::string()).empty()) return;
  if (shared_count->fetch_sub(1) - 1 == 0) state_set<bool>("", false, false);
}

}  // namespace plugin
