/*
 * Creates the module's settings on first use, through a thread-safe static initialisation.
 */
#include "log/log_settings.h"

namespace vopa {

log_settings& log_settings::module() {
  static log_settings* settings = new log_settings;
  return *settings;
}

}  // namespace vopa
