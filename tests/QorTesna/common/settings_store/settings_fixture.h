#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "host_hooks/host_hooks.h"
#include "host_runtime.h"
#include "json/element.h"
#include "log/errlog.h"
#include "plugin_abi/callback_ifc.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/self_counted.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_host/plugin_init_impl.h"
#include "plugin_host/state_ifc_impl.h"
#include "settings/memory_secret_store.h"
#include "settings/settings_support.h"
#include "settings_store/settings.h"
#include "settings_store/settings_store.h"
#include "tls/log_capture.h"

namespace settings_fixture {

using qor_tesna::settings;
using view_handle = vopa::refc_obj<settings>;

// The element of a JSON text.
inline qorjson::element json(const std::string& text) {
  qorjson::element e;
  qorjson::element::parse_json(e, text.data(), static_cast<int>(text.size()));
  return e;
}

// Counts the announcements of one name, as another module would listen.
class change_counter final : public plugin_abi::self_counted<plugin_abi::callback_ifc> {
 public:
  std::int32_t callback(xapi_in<std::string>, xapi_in<vopa::netbuf>) override {
    calls.fetch_add(1);
    return 0;
  }
  std::atomic<int> calls{0};
};

// The store started once per process as the plug-in host does it, over the
// document's root, with the host's real init object to announce changes.
inline void start_store() {
  static std::once_flag once;
  std::call_once(once, [] {
    plugin_abi::g_init_ifc = qor_tesna::plugin_v4::make_plugin_init(
        &host_runtime(), qor_tesna::plugin_v4::make_state_ifc(""));
    settings::startup(qor_tesna::configuration_simple(""));
  });
}

// A started store whose settings storage lies in temporary folders and whose
// keychain is in memory; the connect options cache reads them afresh.
class SettingsStore : public testing::Test {
 protected:
  SettingsStore() {
    start_store();
    qor_tesna::process_settings_store()->connect_options.reload();
    clear_log();
  }

  // Forgets the lines so far, also those still on their way to the log.
  void clear_log() {
    vopa::errlog::wait_for_flush();
    log.clear();
  }

  // The configuration tree at its root.
  static vopa::refc_obj<qor_tesna::configuration_i> tree() { return qor_tesna::configuration_simple(""); }

  // The JSON text at a document path, "" where nothing is.
  static std::string text_at(const std::string& path) {
    qorjson::element found;
    return tree()->get_element(path, found) ? found.to_javascript() : "";
  }

  // Registers a schema given as JSON text.
  static void add(const char* owner, const std::string& schema) {
    settings::schema_add(owner, json(schema));
  }

  // A view of the owner with its paths loaded.
  static view_handle loaded(const std::string& owner) {
    view_handle view(new settings(owner));
    view->paths_load();
    return view;
  }

  // A node holding its own nine paths, as a session's node does after its
  // controller set them: the defaults' and the stored settings' paths of
  // the default table, the others below the node.
  static view_handle node_view(const std::string& node) {
    std::vector<std::string> paths = tree()->get_vector("settings.paths");
    for (int origin : {1, 2, 3, 6, 7, 8}) paths[origin] = node + ".o" + std::to_string(origin) + ".";
    tree()->set_vector(node + ".settings.paths", paths);
    return loaded(node);
  }

  // A listener for "settings.changed." + key; its count is what was
  // announced since.
  static vopa_abi::refc_obj<change_counter> listen(const std::string& key) {
    vopa_abi::refc_obj<change_counter> counter(new change_counter);
    const std::string name = "settings.changed." + key;
    plugin_abi::g_init_ifc->callback_manage(xapi_in<std::string>(&name), counter.get(), true);
    return counter;
  }

  settings_test::temp_config_dirs dirs;
  settings_test::scoped_memory_keychain keychain;
  log_capture log;
};

}  // namespace settings_fixture
