#include "qor_tesna_plugin/plugin_def.h"

namespace qor_tesna {

vopa::rec_mutex* plugin_def::g_plugins_mtx = nullptr;
bool plugin_def::g_use_installed_plugins_only = false;

}  // namespace qor_tesna
