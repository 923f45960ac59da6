/*
 * Writes the state code's log lines, including one for an exception that should not have got that
 * far.
 */
#include "qor_tesna_plugin_v4_impl/state_log.h"

#include <exception>

#include "base/fmt.h"
#include "log/errlog.h"

namespace qor_tesna::plugin_v4 {

void state_log(const std::string& text) { vopa::errlog("state_impl").log(0, text); }

void state_log_escaped(int site) {
  try {
    // Rethrows the exception being handled to learn its type, so this may only be called from
    // within a catch block; elsewhere a bare throw ends the process.
    throw;
  } catch (const std::exception& e) {
    state_log(vopa::format("bug in common: %2% line: %1%", site, e.what()));
  } catch (...) {
    state_log(vopa::format("bug in common: NA line: %1%", site));
  }
}

}  // namespace qor_tesna::plugin_v4
