/*
 * Turns the exception being handled into one log entry, so it has to be called from inside a catch
 * block.
 */
#include "runtime/notify_sink.h"

#include <exception>
#include <string>

#include "log/errlog.h"

namespace vopa {

void log_sink_failure(const char* area) noexcept {
  // Building the text or logging may itself throw, which noexcept would turn into termination.
  try {
    std::string text = "a sink failed: ";
    try {
      // Rethrowing lets the handlers below tell exception types apart.
      if (const std::exception_ptr failure = std::current_exception()) std::rethrow_exception(failure);
      text += "none in flight";
    } catch (const std::exception& e) {
      text += e.what();
    } catch (...) {
      text += "unknown exception";
    }
    errlog(area).log(0, text);
  } catch (...) {
  }
}

}  // namespace vopa
