#pragma once

#include <map>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "runtime/refc_obj.h"

namespace qor_tesna {

class session;

// What a session asks of its per-session plug-in manager: binding, the
// peer's plug-in traffic and commands, the shutdown. One object per
// session, called from the session's executors and receive paths.
class plugins_i {
 public:
  virtual ~plugins_i() = default;

  // Binds the manager to the session (not owned; it outlives the manager).
  // Called again by requestcode and connect; the flag has no effect.
  virtual void init(session* owner, bool client) = 0;
  // Shuts the session's plug-ins down when the session stops.
  virtual void clear() = 0;
  // The peer restarted its end of the session channel: every plug-in starts
  // anew, and this end announces its version again on sub-channel -1.
  virtual void reconnecting_session() = 0;
  // The peer's "version" command was handled.
  virtual void connected() = 0;
  // Data of a plug-in sub-channel (any but -1).
  virtual void received_channel(int sub_channel, const vopa::netbuf& data) = 0;
  // Runs the per-session callbacks registered under the name; 0 on success.
  virtual int invoke_callback(const char* name, const vopa::netbuf& data) const = 0;
  // Peer commands for the system-information and desktop plug-ins.
  virtual void forward_to_sysinfo_init(const std::string& command) = 0;
  virtual void forward_to_sysinfo(const std::string& command) = 0;
  virtual void forward_to_deskop(const std::string& command) = 0;
  // A plug-in handshake message (the text after "module_plugin_").
  virtual void plugins_handle_message(const std::string& text) = 0;
  // The channel came up: fetch the server's plug-in catalogue.
  virtual void query_server_plugins() = 0;
  // A download of def's package ended (def's download_result tells how).
  // Called under the big lock and the session mutex: posts, never waits.
  virtual void plugins_prepare_download(const vopa::refc_obj<plugin_def>& def) = 0;
  // The plug-in catalogue of the session (one string map per plug-in, with
  // its "name"): empty until the first connection step fills it, which then
  // is not fetched again on reconnects. Used on the connection executor.
  virtual std::vector<std::map<std::string, std::string>>& catalogue() = 0;
};

}  // namespace qor_tesna
