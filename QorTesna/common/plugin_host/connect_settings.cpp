/*
 * Publishes the connect options under the component name "connect"; a call that comes before the
 * init interface exists is logged and dropped, not kept for later.
 */
#include "plugin_host/connect_settings.h"

#include "host_hooks/host_hooks.h"
#include "log/errlog.h"
#include "plugin_host/plugin_info.h"

namespace plugin {

void connect_settings(plugin_abi::init_ifc::info_fn info) {
  if (!plugin_abi::g_init_ifc) {
    vopa::errlog("plugin_host").log(0, "connect settings before the start-up, ignored");
    return;
  }
  qor_tesna::plugin_v4::publish_plugin_info(plugin_abi::g_init_ifc, "connect", info);
}

}  // namespace plugin
