// The plug-in host's start-up, qor_tesna::plugin_def::startup.
#include <atomic>

#include "config/configuration.h"
#include "config_init/builtin_info.h"
#include "config_init/tesna_version.h"
#include "host_hooks/chat_plugin_seam.h"
#include "host_hooks/host_hooks.h"
#include "json/element.h"
#include "log/errlog.h"
#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_host/host_counters.h"
#include "plugin_host/plugin_info.h"
#include "plugin_host/plugin_init_impl.h"
#include "plugin_host/state_ifc_impl.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "settings_store/settings.h"

namespace qor_tesna {

namespace {

// The build's version identity as an object of texts.
qorjson::element version_object(const version_pair* table) {
  qorjson::element out;
  qorjson::element::object_type& object = out.make_object();
  // The table ends at the row with a null name. A null value becomes an empty text, since a string
  // cannot be assigned from a null pointer.
  for (const version_pair* row = table; row->name; ++row) object[row->name].make_string() = row->value ? row->value : "";
  return out;
}

}  // namespace

void plugin_def::startup(void* api, bool installed_only) {
  // One init object per process: plug-ins keep the pointer they were given.
  static std::atomic<bool> started{false};
  // exchange lets exactly one caller through even when two arrive together. The flag is set before
  // the work and is not reset.
  if (started.exchange(true)) {
    vopa::errlog("plugin_host").log(0, "plug-in host already started, second start-up refused");
    return;
  }
  g_plugins_mtx = new vopa::rec_mutex;  // never destroyed
  g_use_installed_plugins_only = installed_only;

  plugin_abi::state_ifc* root = plugin_v4::make_state_ifc("");
  plugin_abi::init_ifc* init = plugin_v4::make_plugin_init(static_cast<vopa_api_t*>(api), root);
  plugin_abi::g_init_ifc = init;

  // The init object keeps the addresses, not the values, so a dump reads the counters as they
  // stand at that time.
  init->register_counter("state_ifc_count", &plugin_v4::g_state_ifc_count);
  init->register_counter("session_program_ifc_count", &plugin_v4::g_session_program_ifc_count);
  init->register_counter("socket_trans_ifc_count", &plugin_v4::g_socket_trans_ifc_count);
  init->register_counter("plugin_prepare_count", &plugin_v4::g_plugin_prepare_count);

  // The settings store starts before the info packets below are published, because their schemas
  // are added to it.
  settings::startup(configuration_simple(""));
  root->state_settings_init();

  plugin_v4::publish_plugin_info(init, "main", &plugin_main::info_packet);
  plugin_v4::publish_plugin_info(init, "customization", &plugin_customization::info_packet);

  // A "main" packet with an "info" object has already written "versions.main" above, so the
  // build's table comes second under the same key. Without a table nothing is written here.
  if (const version_pair* table = version_info()) {
    const std::string key = "versions.main";
    const qorjson::element versions = version_object(table);
    root->state_set(xapi_in<std::string>(&key), xapi_in<qorjson::element>(&versions), false);
  }

  // Comes last, when the init object, the root state and the settings are in place. A null
  // registration is skipped.
  if (auto register_chat = plugin_v4::chat_plugin_registration()) register_chat();
}

}  // namespace qor_tesna
