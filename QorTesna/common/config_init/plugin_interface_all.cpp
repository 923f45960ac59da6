/*
 * Supplies the accepted plug-in interface range as one constant string.
 */
#include "config_init/plugin_interface_all.h"

namespace qor_tesna {

const char* plugin_interface_all() { return "121-123"; }

}  // namespace qor_tesna
