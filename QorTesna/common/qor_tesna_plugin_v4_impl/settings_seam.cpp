/*
 * Keeps one process-wide set of hooks, created at the first call with both pointers null.
 */
#include "qor_tesna_plugin_v4_impl/settings_seam.h"

namespace qor_tesna::plugin_v4 {

settings_seam& settings_hooks() {
  static settings_seam hooks;
  return hooks;
}

}  // namespace qor_tesna::plugin_v4
