#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "plugin_abi/callback_ifc.h"
#include "plugin_abi/init_ifc.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/session_plugin_ifc.h"
#include "plugin_abi/session_program_ifc.h"
#include "plugin_abi/socket_sink.h"
#include "plugin_abi/state_callback_ifc.h"
#include "plugin_host/desk_upload_hooks.h"
#include "plugin_host/host_counters.h"
#include "plugin_host/lock_order.h"
#include "plugin_host/socket_trans_impl.h"
#include "plugin_host/transfer_retry.h"
#include "plugin_state/state.h"
#include "qor_tesna_plugin/plugin_def.h"
#include "qor_tesna_plugin/plugin_downloader.h"
#include "runtime/executor.h"
#include "runtime/fut.h"
#include "runtime/live_counters.h"
#include "runtime/rec_mutex.h"
#include "runtime/refc_obj.h"

namespace qor_tesna {
class session;
}

namespace qor_tesna::plugin_v4 {

// The host object a session's plug-ins talk to, keeping the session's
// plug-in tables: the plug-ins made for the session and their sockets, the
// definitions of the server's list, which plug-ins were asked for, the
// handshake's state and the session's node of the state tree where each
// plug-in's status is shown. One per session and connection of its channel.
//
// It is the session's plugin_abi::session_program_ifc for the plug-ins and,
// as the handler proxy, a plugin_abi::state_callback_ifc on the session's
// node for the plug-ins a session waits for (plugin_abi::g_not_running_handlers)
// until they run. Both interfaces and the host's vopa::refc_obj handles share
// one count; the object deletes itself when the last holder lets go.
//
// Every table is guarded by mutex (lock order: lock_order.h); plug-in
// operations and sends are made after leaving it, except init and
// set_remote_version, which the handshake calls under it. A cleared object
// refuses every later request.
class session_program_ifc_imp : public plugin_abi::session_program_ifc,
                                public plugin_abi::state_callback_ifc,
                                public vopa::refc_obj_class {
 public:
  // The result that one preparation hands from its first step to its second.
  struct plugin_def_prep : vopa::refc_obj_class {
    // The refusal or download error text.
    std::string error;
    // The definition made from the verified and unpacked package; empty
    // when none.
    vopa::refc_obj<plugin_def> prepared;
  };

  // One row of the plug-in table.
  struct plugin_table_entry {
    // The session's object of the plug-in type; empty until made.
    vopa_abi::refc_obj<plugin_abi::session_plugin_ifc> session_plugin;
    // The receive end of its peer socket; empty until the socket is open.
    vopa_abi::refc_obj<plugin_abi::socket_sink> sink;
    // Its init announced a version that the peer has not been asked about.
    bool wants_peer = false;
    // The socket's sub-channel, -1 when none.
    std::int32_t channel = -1;
    // 0 until the host started the plug-in, then 1.
    std::int32_t start_state = 0;
  };

  // What the peer may make this end hold for plug-ins that are not there
  // yet; beyond these, data and commands are dropped with a log line.
  static constexpr std::size_t channel_backlog_bytes = 4u << 20;  // per sub-channel
  static constexpr std::size_t channel_backlog_channels = 64;
  static constexpr std::size_t command_backlog_per_name = 256;
  static constexpr std::size_t command_backlog_names = 32;
  static constexpr std::size_t peer_request_limit = 64;
  // How long a delayed state call waits for its plug-in to start.
  static constexpr long long not_running_wait_ms = 60000;

  // Binds the session state to the node at node_path below the root of the
  // state tree and makes one pending not-running future per name of
  // plugin_abi::g_not_running_handlers. The session is not owned; it
  // outlives this object (null in tests of the loading pass).
  session_program_ifc_imp(qor_tesna::session* owner, const std::string& node_path);
  ~session_program_ifc_imp() override;
  session_program_ifc_imp(const session_program_ifc_imp&) = delete;
  session_program_ifc_imp& operator=(const session_program_ifc_imp&) = delete;

  // ---- plugin_abi::session_program_ifc, for the session's plug-ins ----
  std::int32_t add_ref() override;
  std::int32_t release() override;
  std::int32_t version() override;
  plugin_abi::state_ifc* get_state(xapi_in<std::string> path) override;
  std::int32_t callback_manage(xapi_in<std::string> name, plugin_abi::callback_ifc* callback,
                               bool register_it) override;
  std::int32_t callback_invoke(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) override;
  std::int32_t connect_socket(const char* plugin_name, std::int32_t sub_channel) override;
  std::int32_t reserved_7() override;
  std::int32_t is_client() override;
  std::int32_t is_desk() override;
  std::int32_t reserved_10(xapi_out<std::string> text) override;
  std::int32_t send_session_data(xapi_in<vopa::netbuf> data) override;
  vopa_abi::image_frame_ifc* frame_alloc(xapi_in<std::string> name, const vopa_abi::Size& size,
                                         vopa_abi::input_event_ifc* input) override;
  std::int32_t file_select(xapi_in<string_map> request, xapi_out<string_map> answer) override;
  std::int32_t chat_line(xapi_in<string_map> line) override;
  std::int32_t set_activity(bool streaming, bool control, bool viewing) override;
  std::int32_t get_instance_path(xapi_out<std::string> path) override;
  std::int32_t connect_file_save(xapi_in<std::string> folder, xapi_out<std::string> file_path) override;
  std::int32_t connect_file_clear() override;
  void socket_enable(const char* plugin_name, std::int32_t on) override;

  // ---- plugin_abi::state_callback_ifc: the handler proxy ----
  // A state call for a plug-in that is not running yet ("talk." ...): asks
  // for the plug-in and answers the call through the plug-in's own handler
  // once it has started, or fails it ("no handler", "plugin not allowed",
  // "timeout in loading", "closing"). Always 0.
  std::int32_t state_callback(xapi_in<std::string> key, xapi_in<qorjson::element> value,
                              const xapi_fut<qorjson::element>& result) override;

  // ---- host side: the manager, the handshake, the loading pass ----

  // Registers (or withdraws) the handler proxy on the session state for the
  // key name + "." of every not-running handler name.
  void register_handler_proxy();
  void unregister_handler_proxy();

  // Lets go of the session's plug-ins: closes every socket (send ends first,
  // then the sinks), shuts every plug-in down, fails the not-running futures
  // with "closing". An exception of a plug-in ends the clearing and is
  // passed on after logging.
  void clear();

  // Creates the session plug-ins of the registered types not made yet, then
  // runs update_pin_table. Posted to the status executor after a library
  // was loaded; a test stands in a counting one.
  virtual void plugin_init();

  // Asks for a plug-in that is not running: false when it was asked for
  // already; else marks it and posts the loading pass.
  bool request_plugin(const std::string& plugin_name);
  // Whether the app_run table has the name, whatever its value.
  bool has_app_run(const std::string& plugin_name) const;
  // Whether the app_run table asks for the plug-in.
  bool app_run_wanted(const std::string& plugin_name) const;
  // The entry's session plug-in or sink with a new reference; empty when
  // the name has no entry.
  vopa_abi::refc_obj<plugin_abi::session_plugin_ifc> get_session_plugin(const std::string& plugin_name) const;
  vopa_abi::refc_obj<plugin_abi::socket_sink> get_socket_sink(const std::string& plugin_name) const;
  // The entry of the name, made when missing. Caller holds the mutex.
  plugin_table_entry& plugin_entry(const std::string& plugin_name);
  // The plug-in that serves a channel name: the channel-name map's value,
  // or the channel name itself when it has none or an empty one.
  std::string plugin_for_channel(const std::string& channel_name) const;

  // Data of a plug-in sub-channel: to its socket, or kept (within the caps)
  // until the socket appears and then delivered in order.
  void received_channel(std::int32_t sub_channel, const vopa::netbuf& data);
  // One command buffer for a plug-in: to its socket's command, or queued
  // (within the caps) until the socket is linked.
  void send_plugin_command(const std::string& plugin_name, const vopa::netbuf& command);
  // Takes the plug-in's queued commands out of the command backlog, in
  // order, for delivery before the socket's connected.
  std::vector<vopa::netbuf> take_command_backlog(const std::string& plugin_name);

  // Runs the per-session callbacks of the name in registration order. An
  // exception a callback lets out is logged and passed on; the callbacks
  // after it are not called. (The contract's callback_invoke keeps it from
  // crossing back into a plug-in.)
  void invoke_callbacks(const std::string& callback_name, const vopa::netbuf& data);

  // Writes value at the session state key "plugins." name "." key.
  void set_plugin_state(const std::string& plugin_name, const std::string& key,
                        const std::string& value) const;

  // Under the mutex.
  bool is_cleared() const;

  // The peer handshake on sub-channel -1 (its own file): the text after
  // "module_plugin_"; deciding and sending requests and acceptances;
  // sending one handshake command.
  void plugins_handle_message(const std::string& text);
  void update_pin_table();
  void send_plugin_message(const std::string& command, const vopa::netbuf& payload);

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
  // Per-session named callbacks, each vector in registration order.
  std::map<std::string, std::vector<vopa_abi::refc_obj<plugin_abi::callback_ifc>>> callbacks;
  plugin::state session_state;
  // Plug-in name -> its row.
  std::map<std::string, plugin_table_entry> plugin_table;
  // Data for sub-channels without a socket yet, in arrival order, with the
  // bytes held per sub-channel.
  std::map<std::int32_t, std::vector<vopa::netbuf>> channel_backlog;
  std::map<std::int32_t, std::size_t> channel_backlog_size;
  // Sub-channels whose backlog is being handed to a new socket: data that
  // arrives meanwhile joins the backlog, so it stays in order.
  std::set<std::int32_t> channel_flushing;
  // The send end of every socket this object opened.
  std::map<std::int32_t, vopa::refc_obj<socket_trans_impl>> socket_send_ends;
  // The receive end of every open socket.
  std::map<std::int32_t, vopa_abi::refc_obj<plugin_abi::socket_sink>> channel_table;
  // Commands for plug-ins whose socket is not linked yet, in order.
  std::map<std::string, std::vector<vopa::netbuf>> command_backlog;
  // Plug-in name -> whether it was asked for (by the peer or the user).
  std::map<std::string, bool> app_run;
  // The server's plug-in list in list order: key 0, 1, 2 ...
  std::map<std::int32_t, vopa::refc_obj<plugin_def>> definitions;
  // Name of a plug-in the session waits for -> completes with true once the
  // plug-in was initialised; fails with "closing" when cleared, with
  // "timeout in loading" or "plugin not allowed".
  std::map<std::string, vopa::fut<bool>> not_running;
  // The session's node in the state tree.
  const std::string node_path;
  // Plug-in name -> whether its peer socket may be opened; a missing name
  // counts as enabled.
  std::map<std::string, bool> socket_enabled;
  // The desk's recording and chat transcript hooks while installed.
  desk_upload_hooks upload_hooks;
  // Channel name -> plug-in name (from the server's list).
  std::map<std::string, std::string> channel_names;
  // Plug-in name -> the version the peer requested, until answered.
  std::map<std::string, std::int32_t> peer_requests;

  // The session's downloader; not owned. Without one no download starts.
  plugin_downloader* downloader = nullptr;
  // Where the loading pass and plugin_init run; an empty one stands for the
  // session layer's POOL_PLUGINS and POOL_STATUS.
  vopa::executor plugins_executor_override{};
  vopa::executor init_executor_override{};

  // Failed downloads of this connection; plug-in executor only.
  transfer_retries retries;

 private:
  // Hands a sub-channel's backlog to its new sink in order, until the
  // backlog stays empty; then data goes straight to the sink.
  void flush_channel_backlog(std::int32_t sub_channel,
                             const vopa_abi::refc_obj<plugin_abi::socket_sink>& sink);
  // One session plug-in type of plugin_init.
  void init_plugin_type(const std::string& type_name, plugin_abi::init_ifc::create_fn create);

  vopa::object_counter<&g_session_program_ifc_count> m_counted;
};

using program_ref = vopa::refc_obj<session_program_ifc_imp>;

}  // namespace qor_tesna::plugin_v4
