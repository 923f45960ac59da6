/*
 * Rethrows the exception in flight inside a guarded call, so that one place sorts it by type and
 * logs its text with the site number.
 */
#include "plugin_host/escaped_log.h"

#include <exception>

#include "base/fmt.h"
#include "log/errlog.h"
#include "runtime/notify_sink.h"

namespace qor_tesna::plugin_v4 {

void log_escaped(const char* area, int site) noexcept {
  vopa::notify_sink(area, [&] {
    try {
      // A bare rethrow needs an exception being handled; without one the program terminates.
      throw;
    } catch (const std::exception& e) {
      vopa::errlog(area).log(0, vopa::format("bug in common: %2% line: %1%", site, e.what()));
    } catch (...) {
      vopa::errlog(area).log(0, vopa::format("bug in common: NA line: %1%", site));
    }
  });
}

}  // namespace qor_tesna::plugin_v4
