#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "plugin_host/session_program_ifc_imp.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "runtime/refc_obj.h"
#include "session/plugins_i.h"

namespace qor_tesna {

// The per-session plug-in manager: binds its session to one session
// program interface (the host object of the session's plug-ins and their
// tables), makes it anew when the peer restarts, creates the session
// plug-ins of the registered types, hands sub-channel data and forwarded
// peer commands to the plug-ins' sockets, and clears everything when the
// session stops.
//
// It has no lock of its own: the session calls it from its executors and
// receive paths, and every table lives in the program interface under its
// mutex. Operations that need the program interface before init throw
// vopa::exception "plugins".
class plugins : public plugins_i {
 public:
  using program_ref = plugin_v4::program_ref;

  plugins();
  // Clears the program interface (errors ignored) and releases it.
  ~plugins() override;
  plugins(const plugins&) = delete;
  plugins& operator=(const plugins&) = delete;

  void init(session* owner, bool client) override;
  void clear() override;
  void reconnecting_session() override;
  void connected() override;
  void received_channel(int sub_channel, const vopa::netbuf& data) override;
  int invoke_callback(const char* name, const vopa::netbuf& data) const override;
  void forward_to_sysinfo_init(const std::string& command) override;
  void forward_to_sysinfo(const std::string& command) override;
  void forward_to_deskop(const std::string& command) override;
  // The peer handshake (the program interface's plugins_handle_message).
  void plugins_handle_message(const std::string& text) override;
  // The server's plug-in list and the hand-back of a finished download:
  // both post their task to the plug-in executor (defined with the
  // download tasks).
  void query_server_plugins() override;
  void plugins_prepare_download(const vopa::refc_obj<plugin_def>& def);
  std::vector<std::map<std::string, std::string>>& catalogue() override { return plugin_list; }

  // Logs every registered object counter under "counters".
  static void dump_counters();

  // The current program interface; empty before init.
  program_ref program_ifc() const;
  session* bound_session() const { return m_session; }

  // The server's plug-in list, filled while connecting.
  std::vector<std::map<std::string, std::string>> plugin_list;

 private:
  // The current program interface; throws before init.
  program_ref current() const;
  // Puts fresh in place of the current program interface and returns the
  // old one.
  program_ref swap_program(program_ref fresh);
  // A new program interface for the bound session with its handler proxy
  // registered.
  program_ref make_program(const std::string& node_path) const;
  // Clears and drops the program interface, ignoring its errors.
  void drop_program();

  session* m_session = nullptr;
  // Guards the handle only: a task on the plug-in executor reads it while
  // the status executor may replace it.
  mutable std::mutex m_program_mutex;
  program_ref program;
};

namespace plugin_v4 {

// The desk's hooks that carry recordings and chat lines to the server,
// installed at every connection of the peer (defined with the hooks).
void install_desk_hooks(const program_ref& program);

}  // namespace plugin_v4

}  // namespace qor_tesna
