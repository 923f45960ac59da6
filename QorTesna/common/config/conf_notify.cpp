#include "config/simple_configuration.h"

namespace qor_tesna {

void simple_configuration::conf_notify::notify(const std::vector<qorjson::modify>& changes) {
  for (const qorjson::modify& change : changes) {
    if (m_retired.load()) return;
    // Held for the call: the watcher may drop its own subscription from it.
    watcher held(m_watcher);
    held->notify(xapi_in<std::string>(&change.path));
  }
}

}  // namespace qor_tesna
