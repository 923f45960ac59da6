#pragma once

#include <map>

#include "qor_tesna_plugin/plugin_def.h"
#include "runtime/refc_obj.h"
#include "runtime/scoped_timer.h"

namespace qor_tesna::plugin_v4 {

// The failed downloads of one session connection, per definition: how
// often its package could not be fetched, and whether it now waits for its
// back-off to pass (or for the next connection) before it is prepared
// again. Without the wait a download that cannot start would be retried by
// every loading pass at once, spinning the plug-in executor.
//
// Used only on the plug-in executor's thread.
class transfer_retries {
 public:
  // The third failure of a connection makes the plug-in unusable.
  static constexpr int max_failures = 3;

  struct retry {
    vopa::refc_obj<plugin_def> def;  // keeps the key's definition alive
    int failures = 0;
    bool waiting = false;
    vopa::scoped_timer timer;
  };

  // Milliseconds to wait after the given number of failures: 1, 2, 4 s ...
  static long long back_off_ms(int failures) { return 1000LL << (failures - 1); }

  bool waiting(const plugin_def& def) const {
    const auto it = m_retries.find(&def);
    return it != m_retries.end() && it->second.waiting;
  }
  // The entry of def, new (no failures) when it has none.
  retry& of(const vopa::refc_obj<plugin_def>& def) {
    retry& r = m_retries[def.get()];
    r.def = def;
    return r;
  }
  // A new connection: every count starts again and no timer stays armed.
  void forget_all() { m_retries.clear(); }

 private:
  std::map<const plugin_def*, retry> m_retries;
};

}  // namespace qor_tesna::plugin_v4
