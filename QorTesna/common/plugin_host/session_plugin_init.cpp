/*
 * Makes a session's plug-in objects from the registered types and initialises them. plugin_init
 * runs init_plugin_type for each registered type, which reserves a row in plugin_table, calls the
 * factory, stores the object, has check_features report features the plug-in does not know, calls
 * init and completes the not-running future of that name. The factory and init are called after
 * leaving the mutex, so cleared is read again before each later change to the table.
 */
#include <set>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/fmt.h"
#include "control_rpc/control_rpc.h"
#include "host_hooks/host_hooks.h"
#include "log/errlog.h"
#include "plugin_host/escaped_log.h"
#include "plugin_host/plugin_init_impl.h"
#include "plugin_host/root_state.h"
#include "plugin_host/session_program_ifc_imp.h"
#include "runtime/notify_sink.h"
#include "session/session.h"

namespace qor_tesna::plugin_v4 {

namespace {

enum : int { site_init = 511 };

// Reports the features the server lists for the plug-in that the plug-in
// does not know, when the session announced a feature root.
void check_features(const session_program_ifc_imp& program, const std::string& type_name) {
  qor_tesna::session* owner = program.session;
  if (!owner) return;
  const vopa::refc_obj<configuration_i> config = owner->config();
  if (!config || config->get("options.features").empty()) return;
  vopa::errlog log(program.name.c_str());
  log.log(0, " checking features ...");
  std::vector<std::string> known_list;
  // Without a root known_list stays empty, and every feature the server lists is reported as
  // unknown.
  if (plugin_abi::state_ifc* root = plugin::get_root_state())
    plugin::state(root).state_get("features." + type_name, known_list);
  const std::set<std::string> known(known_list.begin(), known_list.end());
  std::set<std::string> unknown;
  for (const auto& [feature, value] : owner->features(type_name)) {
    if (known.count(feature)) continue;
    log.log(0, vopa::format("unknown feature %1%", feature));
    unknown.insert(feature);
  }
  if (unknown.empty()) return;
  vopa::notify_sink(program.name.c_str(), [&] {
    if (const vopa::object<qor::control_rpc> rpc = owner->rpc()) rpc->co_features_unknown(unknown);
  });
}

}  // namespace

// May run repeatedly: init_plugin_type leaves a type alone that already has a row, so a run after
// another library load adds only the new types.
void session_program_ifc_imp::plugin_init() {
  if (is_cleared() || !plugin_abi::g_init_ifc) return;
  for (const registered_type& type : registered_types(plugin_abi::g_init_ifc))
    init_plugin_type(type.name, type.create);
  update_pin_table();
}

void session_program_ifc_imp::init_plugin_type(const std::string& type_name,
                                               plugin_abi::init_ifc::create_fn create) {
  vopa::errlog log(name.c_str());
  vopa_abi::refc_obj<plugin_abi::session_plugin_ifc> made;
  try {
    {
      vopa::rec_lock hold(mutex);
      if (cleared) return;
      if (plugin_table.count(type_name)) {
        log.log(0, vopa::format("plugin %1% already registered", type_name));
        return;
      }
      // The empty row reserves the name: a second run that comes while the factory is working
      // finds it and leaves.
      plugin_entry(type_name);
    }
    log.log(0, vopa::format("plugin init: %1%", type_name));
    made = vopa_abi::refc_obj<plugin_abi::session_plugin_ifc>(create ? create(this) : nullptr);
    {
      vopa::rec_lock hold(mutex);
      // clear() may have emptied the table while the factory ran; an object stored now would miss
      // its shutdown pass.
      if (cleared) return;
      plugin_table_entry& entry = plugin_entry(type_name);
      if (entry.session_plugin) {
        log.log(0, vopa::format("plugin sip %1% is valid", type_name));
        throw vopa::exception("plugin_init");
      }
      entry.session_plugin = made;
    }
    check_features(*this, type_name);
    if (made) {
      log.log(0, " initing ...");
      std::int32_t announced = 0;
      try {
        announced = made->init();
      } catch (...) {
        log_escaped(name.c_str(), site_init);
        throw;
      }
      if (announced != 0) {
        log.log(0, vopa::format(" my_rver: %1%", announced));
        vopa::rec_lock hold(mutex);
        // plugin_entry makes missing rows, so without the check a cleared table would get a new
        // one.
        if (!cleared) plugin_entry(type_name).wants_peer = true;
      }
    }
    vopa::fut<bool> waiting;
    {
      vopa::rec_lock hold(mutex);
      const auto it = not_running.find(type_name);
      if (it == not_running.end()) return;
      // Copied out so that set() is called without holding the mutex.
      waiting = it->second;
    }
    try {
      waiting.set(true);
    } catch (const vopa::exception&) {
      // Completed before: failed, or a plug-in of the name made before.
    }
    return;
  } catch (const vopa::exception& e) {
    log.log(0, vopa::format(" error: %1%", e.description()));
  } catch (...) {
    log.log(0, " error: na");
  }
  // Only the two handlers lead here. The row remains, so later runs do not try this type again.
  if (made) vopa::notify_sink(name.c_str(), [&] { made->shutdown(); });
}

}  // namespace qor_tesna::plugin_v4
