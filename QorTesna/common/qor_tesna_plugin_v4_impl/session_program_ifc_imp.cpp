/*
 * Builds a session's host object and answers the questions its plug-in work asks of it.
 * Construction takes a process-wide number for the name and binds the state node if the tree
 * exists. The table queries take the mutex, and the executor getters prefer an override to the
 * session layer's pool.
 */
#include "qor_tesna_plugin_v4_impl/session_program_ifc_imp.h"

#include <atomic>

#include "log/errlog.h"
#include "qor_tesna_plugin_v4_impl/plugin_load_pass.h"
#include "qor_tesna_plugin_v4_impl/root_state.h"
#include "session/thread_pools.h"

namespace qor_tesna::plugin_v4 {

namespace {

std::string next_name() {
  // Atomic, because sessions may be created on several threads at once; the first is "session 0".
  static std::atomic<long long> counter{0};
  return "session " + std::to_string(counter.fetch_add(1));
}

vopa::executor pool(ThreadPool which) {
  vopa::executor* ex = get_executor(which);
  // A pool that does not exist gives an empty executor, so callers must be ready for one.
  return ex ? *ex : vopa::executor{};
}

}  // namespace

session_program_ifc_imp::session_program_ifc_imp(qor_tesna::session* owner, const std::string& path)
    : name(next_name()), session(owner), node_path(path) {
  vopa::errlog(name.c_str()).log(0, "creating");
  // Before the host's start-up there is no tree: the state stays unbound
  // and nothing is shown.
  if (plugin_abi::state_ifc* root = plugin::get_root_state())
    session_state.state_init(plugin::state(root).get_state_ifc(node_path));
}

session_program_ifc_imp::~session_program_ifc_imp() = default;

void session_program_ifc_imp::set_plugin_state(const std::string& plugin_name, const std::string& key,
                                               const std::string& value) const {
  // An unbound state drops the value silently. Otherwise plug-in "chat" with key "status" is
  // written at "plugins.chat.status".
  if (!session_state.ifc) return;
  session_state.state_set("plugins." + plugin_name + "." + key, value, false);
}

bool session_program_ifc_imp::is_cleared() const {
  vopa::rec_lock hold(mutex);
  return cleared;
}

bool session_program_ifc_imp::app_run_wanted(const std::string& plugin_name) const {
  vopa::rec_lock hold(mutex);
  const auto it = app_run.find(plugin_name);
  // A plug-in missing from the table counts as not wanted, the same as one entered with false.
  return it != app_run.end() && it->second;
}

bool session_program_ifc_imp::prepare_step(plugin_def& def, plugin_def_prep& record) {
  return plugin_prepare_task(def, record);
}

vopa::executor session_program_ifc_imp::plugins_executor() const {
  return plugins_executor_override.empty() ? pool(POOL_PLUGINS) : plugins_executor_override;
}

vopa::executor session_program_ifc_imp::init_executor() const {
  return init_executor_override.empty() ? pool(POOL_STATUS) : init_executor_override;
}

}  // namespace qor_tesna::plugin_v4
