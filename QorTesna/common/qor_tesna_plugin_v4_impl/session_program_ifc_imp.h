#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "plugin_state/state.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "qor_tesna_plugin/plugin_downloader.h"
#include "qor_tesna_plugin_v4_impl/host_counters.h"
#include "qor_tesna_plugin_v4_impl/transfer_retry.h"
#include "runtime/executor.h"
#include "runtime/live_counters.h"
#include "runtime/rec_mutex.h"
#include "runtime/refc_obj.h"

namespace qor_tesna {
class session;
}

namespace qor_tesna::plugin_v4 {

// The host object a session's plug-ins talk to, keeping the session's
// plug-in tables: the definitions of the server's list, which plug-ins were
// asked for, and the session's node of the state tree where each plug-in's
// status is shown. One per session and connection of its channel, held
// through vopa::refc_obj.
//
// The tables are guarded by mutex; the loading pass works on copies and
// changes a definition's availability only on the plug-in executor.
class session_program_ifc_imp : public vopa::refc_obj_class {
 public:
  // The result that one preparation hands from its first step to its second.
  struct plugin_def_prep : vopa::refc_obj_class {
    // The refusal or download error text.
    std::string error;
    // The definition made from the verified and unpacked package; empty
    // when none.
    vopa::refc_obj<plugin_def> prepared;
  };

  // Binds the session state to the node at node_path below the root of the
  // state tree. The session is not owned; it outlives this object.
  session_program_ifc_imp(qor_tesna::session* owner, const std::string& node_path);
  ~session_program_ifc_imp() override;
  session_program_ifc_imp(const session_program_ifc_imp&) = delete;
  session_program_ifc_imp& operator=(const session_program_ifc_imp&) = delete;

  // Writes value at the session state key "plugins." name "." key.
  void set_plugin_state(const std::string& plugin_name, const std::string& key,
                        const std::string& value) const;

  // Under the mutex.
  bool is_cleared() const;
  // Whether the app_run table asks for the plug-in.
  bool app_run_wanted(const std::string& plugin_name) const;

  // Creates the session plug-ins of the registered plug-in types; posted to
  // the status executor after a library was loaded.
  virtual void plugin_init() {}
  // The first step of one preparation, plugin_prepare_task; a test stands
  // in one that fails as a full disk would.
  virtual bool prepare_step(plugin_def& def, plugin_def_prep& record);

  // The executors the loading pass and plugin_init run on.
  vopa::executor plugins_executor() const;
  vopa::executor init_executor() const;

  // "session " and a process-wide number; the log area of the session's
  // plug-in work.
  const std::string name;
  mutable vopa::rec_mutex mutex;
  qor_tesna::session* const session;
  // Set once the session has let go of its plug-ins: every later request is
  // ignored.
  bool cleared = false;
  // The session's node in the state tree.
  const std::string node_path;
  plugin::state session_state;
  // The server's plug-in list in list order: key 0, 1, 2 ...
  std::map<std::int32_t, vopa::refc_obj<plugin_def>> definitions;
  // Plug-in name -> whether it was asked for (by the peer or the user).
  std::map<std::string, bool> app_run;

  // The session's downloader; not owned. Without one no download starts.
  plugin_downloader* downloader = nullptr;
  // Where the loading pass and plugin_init run; an empty one stands for the
  // session layer's POOL_PLUGINS and POOL_STATUS.
  vopa::executor plugins_executor_override{};
  vopa::executor init_executor_override{};

  // Failed downloads of this connection; plug-in executor only.
  transfer_retries retries;

 private:
  vopa::object_counter<&g_session_program_ifc_count> m_counted;
};

}  // namespace qor_tesna::plugin_v4
