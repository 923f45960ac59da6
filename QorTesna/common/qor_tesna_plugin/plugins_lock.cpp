/*
 * Picks the mutex anew at each call; the fallback is never deleted, so it stays usable while
 * static objects are destroyed.
 */
#include "qor_tesna_plugin/plugins_lock.h"

#include "qor_tesna_plugin/plugin_def.h"

namespace qor_tesna {

vopa::rec_mutex& plugins_lock() {
  if (plugin_def::g_plugins_mtx) return *plugin_def::g_plugins_mtx;
  static vopa::rec_mutex* const before_startup = new vopa::rec_mutex;
  return *before_startup;
}

}  // namespace qor_tesna
