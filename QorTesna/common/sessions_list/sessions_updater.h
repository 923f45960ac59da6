#pragma once

#include <string>

#include "relay/webapi2.h"
#include "runtime/refc_obj.h"

namespace qor_tesna {

// Keeps a grid's list of sessions in the state tree: one child per session
// id under the grid's sessions node (sessions_node.h), merged from the
// sessions the grid's web API lists and the sessions of this process.
//
// Every operation returns at once; the work runs later on the updater's own
// queue, one job at a time, in the order posted. Any thread may call them.
class i_sessions_updater : public virtual vopa::refc_obj_class {
 public:
  // Starts a pass with this client unless one runs; a pass that runs takes
  // the client over for its restart.
  virtual void sync(vopa::refc_obj<vopa::webapi2::i_client> client) = 0;
  // A session of this process with its state node path.
  virtual void session_add(const std::string& id, const std::string& path) = 0;
  // The session of this process has ended.
  virtual void session_remove(const std::string& id) = 0;
  // The session has been handed its code.
  virtual void session_code(const std::string& id, const std::string& code) = 0;
  // The session of this process now goes by new_id (its database id).
  virtual void session_rename(const std::string& old_id, const std::string& new_id) = 0;
  // The session of this process was continued.
  virtual void session_continue(const std::string& id) = 0;
  // Refresh this id's details at the next pass.
  virtual void mark_dirty(const std::string& id) = 0;
  // Refresh every listed id at the next pass.
  virtual void mark_all_dirty() = 0;

 protected:
  ~i_sessions_updater() override = default;
};

// The grid's updater (the name exactly as given), made on first use and kept
// for the life of the process. Needs the plug-in host started (the state
// tree's root).
vopa::refc_obj<i_sessions_updater> get_sessions_updater(const std::string& grid);

}  // namespace qor_tesna
