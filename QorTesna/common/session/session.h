#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/tr_callback.h"
#include "config/configuration.h"
#include "control_rpc/control_rpc.h"
#include "netbuf/netbuf.h"
#include "notification/notification.h"
#include "rpc/rpc_wrapper_sink.h"
#include "runtime/notify_sink.h"
#include "runtime/object.h"
#include "runtime/rec_mutex.h"
#include "runtime/refc_obj.h"
#include "runtime/scoped_timer.h"
#include "session/downloader.h"
#include "settings_store/settings.h"
#include "session/plugins_i.h"
#include "session/result_queue.h"
#include "session/session_events.h"
#include "session/session_lock.h"
#include "session/session_proxy_password.h"
#include "session/thread_pools.h"
#include "vopa-conn-qortesna/rpt_msg_sink.h"
#include "vopa-conn-qortesna/rpt_safe_channel_sink.h"

namespace vopa {
class rptSRMux;
class rptMsg;
class rptChannel;
class rptChannelSink;
class rptSafeChannel;
class SRDownloader;
}  // namespace vopa

namespace qor_tesna {

// One support session, from its creation by the user interface to its end:
// the relay connection (multiplexer, control RPC, named messages, plug-in
// downloads), the reliable end-to-end channel, the plug-in manager, and the
// reports to the user interface through its session_events.
//
// The session owns its events object and its plug-in manager, so neither
// outlives it nor goes before it. The session is shared through
// vopa::object<session> handles (every posted task and sink holds one), so
// it must be created into such a handle and lives until the last goes.
//
// Callback rules: every callback is made as callback()->cb_...() inside a
// handler that takes whatever it throws, so a fault of the user interface
// never reaches the session's logic. Once the interface is detached
// (clear_callback) no further callback is made; cb_session_end and
// cb_login_failed are made right after detaching, so each is the last one.
class session : public vopa::rpcWrapperSink,
                public vopa::rptMsgSink,
                public vopa::rptSafeChannelSink,
                public downloader {
 public:
  enum session_type : std::int32_t { SESSION_UNK = 0, SESSION_DESK = 1, SESSION_CLIENT = 2 };

  // Once per process, before any session exists: creates the executors
  // and installs the translator (null keeps the built-in default). A second
  // call throws vopa::exception "startup".
  static void startup(vopa::tr_callback* translator);

  // Named "qor_tesna " and the next value of a process-wide counter from 0;
  // tells events what happens. A null plug-in manager gets the logging
  // stand-in; null events throw vopa::exception "session".
  explicit session(std::unique_ptr<session_events> events, std::unique_ptr<plugins_i> plugins = nullptr);
  // Releases every handle; stops nothing (the stop paths do that first).
  ~session() override;
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // Binds the configuration view and the notification writer (may be
  // empty); publishes "connection.status" = "down" and
  // "connection.channel_status" = "init".
  void init(vopa::refc_obj<configuration_i> config, vopa::refc_obj<notification_i> notification);

  // Entry points: fix the type for the session's life, attach the user
  // interface and start the first connection step. A second entry throws
  // vopa::exception "requestcode" or "connect" and changes nothing.
  void requestcode();
  void connect();
  // Posts one connection step on POOL_CONNECT (200 ms later when
  // restarting); a start while a posted step has not begun is dropped.
  void start(bool restart);

  // Stop paths.
  void stop();
  void force_stop();
  void stop_with_resume_enabled();
  // Detaches the user interface, stops, and returns it for its last
  // callback; throws vopa::exception "clear_callback" when no interface was
  // attached.
  session_events* clear_callback();

  // The user interface while it is attached, else throws vopa::exception
  // "callback".
  session_events* callback();
  // The events object the session was made with, attached or not.
  session_events& events() const { return *m_events; }

  // Seconds since the peer connection came up; 0 while it is not up.
  std::int64_t session_duration() const;

  // Why the session ends or ended: the first cause it saw ("stopped",
  // "force-stopped", "the relay no longer knows the session", ...), and
  // "the session channel stopped" when it saw none; empty while it runs
  // without a cause to end.
  std::string end_reason() const;

  // The link as the session sees it at the call, not only as the last link
  // check (every 20 s) found it.
  struct link_status {
    // "up": the peer session is connected and was heard within the last
    // 40 s; "reconnecting": the connection broke and a reconnect is under
    // way; "down": otherwise (no peer yet, a silent peer, the end).
    std::string state;
    // Milliseconds since data last came from the peer; -1 without a
    // channel.
    long long silent_ms = -1;
  };
  link_status link_state() const;

  // Copies of the relay handles (empty when absent).
  vopa::object<vopa::rptSafeChannel> channel();
  vopa::object<qor::control_rpc> rpc();
  vopa::object<vopa::rptMsg> msg_ch();
  vopa::object<vopa::rptSRMux> mux();
  bool is_connected();
  // The server's feature map for the plug-in (empty when none).
  std::map<std::string, std::string> features(const std::string& plugin);

  // Desk queries and actions on the session transfer and the mail
  // templates; a client session makes no control call and returns false,
  // "" and an empty map. Failures of the control calls are swallowed.
  bool check_transfer_status();
  std::string transfer_action(bool toggle);
  std::map<std::string, std::string> request_email_template(const std::string& name);

  // Adds a line to the chat (sent to the peer when send is true).
  void append_chat_session(const std::string& text, bool send, const char* tag);
  // Shuts the session's plug-ins down.
  void clear_plugins();
  // Queues end-of-session result packets (each a name and a string map) for
  // flush_session_data.
  void add_results(std::vector<vopa::netbuf> packets);
  // The queue of those packets, for a front end that gives up on them
  // (result_queue::drop) while the session still posts them.
  std::shared_ptr<result_queue> results() const { return m_results; }
  // Posts the end-of-session result packets (m_results) to the server on a
  // connection of their own; posted on POOL_CONNECT after the session ended.
  void flush_session_data();
  // Detaches the relay objects and disconnects the multiplexer.
  void mux_disconnect();
  // Runs cb_running for the user interface; posted on POOL_STATUS at the
  // end of a successful connection step.
  void post_running();
  // The server's plug-in catalogue (control call 29) into list.
  void query_plugins(plugin_catalogue& list);

  // The user's text for a failed control call, and for any other failure
  // while connecting (connecting true) or talking to the server. Texts
  // taken from outside (the server address as given, the exception's
  // description) are escaped before they go into the rich text.
  std::string get_lang_description(const qor::control_rpc::exception& e);
  std::string get_lang_description(const vopa::exception& e, bool connecting);

  const std::string& name() const { return m_name; }
  session_type type() const { return m_session_type.load(); }
  vopa::refc_obj<configuration_i> config() const { return m_config; }
  // The notification writer bound by init (may be empty).
  vopa::refc_obj<notification_i> notification() const;

  // Sink operations of the control RPC endpoint, the named messages and the
  // reliable channel.
  void func(const vopa::netbuf& request, vopa::object<vopa::rpcWrapperSink::reply> reply) override;
  void broken() override;
  void pinged() override;
  void message(vopa::object<vopa::rptMsg> endpoint, std::string name, vopa::netbuf& arguments) override;
  // The default path is not used: logs "not supported" and throws.
  void received(const vopa::netbuf& data) override;
  void received_channel(int sub_channel, const vopa::netbuf& data) override;
  void channel_status(std::string text) override;
  void queue_empty() override;
  void channel_reinit() override;

  // Logs the text under the session's name.
  void log(const std::string& text) const;

  // A web proxy's request for an account, handed to the user interface
  // (false when it gives none or is detached).
  bool ask_proxy_credentials(proxy_challenge& challenge);

 protected:
  // Makes one callback through callback(); skipped when detached, and
  // whatever it throws is logged and dropped.
  template <class F>
  void ui_call(F&& call) noexcept {
    vopa::notify_sink(m_name.c_str(), [&] { std::forward<F>(call)(*callback()); });
  }
  // Detaches the user interface and makes the session's last callback;
  // nothing when no interface was attached.
  template <class F>
  void ui_last_call(F&& call) noexcept {
    vopa::notify_sink(m_name.c_str(), [&] { std::forward<F>(call)(*clear_callback()); });
  }

  // The posted step: lets the next start through, then connects.
  void connect_to_server_step();
  // The connection step (filled with the connection establishment).
  void connect_to_server(int redirects);
  void post_connect_step(bool restart);

  // Login, code request and join: the control calls that identify the
  // session to the relay server, run inside the connection step.
  // rpc_login is false when the user interface declined to give
  // credentials; the others fail by exception (vopa::error_connect,
  // vopa::repeat_connect for a redirect, std::string texts).
  bool rpc_login();
  bool rpc_request_code();
  void rpc_resolve_session(vopa::object<vopa::rptSafeChannel> channel);

  // Connects the relay multiplexer with its named services and installs
  // them in the session; results_only leaves out the live session's timers
  // and the geographic redirect. Throws the user's error text as a
  // std::string.
  void establish_mux_channels(bool results_only);
  // A started end-to-end session channel (TLS over the relay service
  // "QORT2") delivering to sink; called on the reliable channel's reconnect
  // thread.
  vopa::object<vopa::rptChannel> establish_session_channels(vopa::object<vopa::rptChannelSink> sink);
  // Takes the relay objects out of the session and disconnects the
  // multiplexer; all also cancels the link check.
  void brake_sink(bool all);

  class connection_factory;

  // What the session's transport selections ask for proxy accounts
  // through; cut when the session goes.
  const std::shared_ptr<session_proxy_link> m_proxy_link;

  struct connect_job;

  mutable vopa::rec_mutex m_mutex;
  // The user interface; it goes after every other member but the mutex,
  // so its destructor runs when all of the session's own parts are gone.
  const std::unique_ptr<session_events> m_events;
  const std::string m_name;
  std::atomic<session_type> m_session_type{SESSION_UNK};
  // Read and updated by the transport selection to remember what worked.
  std::string m_transport_memory;
  std::int64_t m_connect_time = 0;
  std::int64_t m_last_inactive_report = 0;
  std::atomic<bool> m_reconnect{true};
  std::atomic<bool> m_link_up{false};
  // A reconnect is under way: from a "broken" or failed step that
  // reconnects to the next "session_connect" or the end.
  std::atomic<bool> m_reconnecting{false};
  // See end_reason; under m_mutex.
  std::string m_end_reason;
  vopa::object<vopa::rptSRMux> m_mux;
  bool m_check_session_info = true;
  bool m_send_session_message = true;
  bool m_proxy_notification_pending = true;
  std::atomic<bool> m_callback_attached{false};
  std::int32_t m_retry_count = 0;
  vopa::object<qor::control_rpc> m_rpc;
  vopa::object<vopa::SRDownloader> m_downloader;
  vopa::object<vopa::rptMsg> m_msg;
  vopa::object<vopa::rptSafeChannel> m_channel;
  // Created with the reliable channel; holds a counted handle of the
  // session until the session ends or its first connection step failed.
  vopa::object<connection_factory> m_factory;
  vopa::scoped_timer m_check_timer;
  vopa::scoped_timer m_keepalive_timer;
  vopa::scoped_timer m_retry_timer;
  std::map<std::string, std::map<std::string, std::string>> m_features;
  std::string m_restore_path;
  bool m_start_pending = false;
  // End-of-session result packets; the user interface adds them after the
  // session ended.
  const std::shared_ptr<result_queue> m_results = std::make_shared<result_queue>();
  vopa::refc_obj<configuration_i> m_config;
  std::unique_ptr<plugins_i> m_plugins;
  vopa::refc_obj<notification_i> m_notification;
  // The session's view of the layered settings, with an empty owner.
  const vopa::refc_obj<settings> m_settings{new settings("")};
  std::string m_peer_version;

  // connect23:
  // The periodic tasks armed by each live connection step: the keep-alive
  // (scheduler thread) and the link check (POOL_STATUS).
  void keepalive();
  void check_connection();
  // Arms both tasks; each run starts the next one from its callback.
  void start_session_timers();
  // Cancels the keep-alive and the retry timer, and the link check too when
  // all is set; a callback already running does not re-arm. Under m_mutex.
  void cancel_session_timers(bool all);
  void rearm_keepalive(std::uint64_t round);
  void rearm_check(std::uint64_t round);
  // Counts one redirect of the current step (a repeated join or a service
  // reconnect); the fourth throws the user's error text as a std::string.
  void count_redirect();
  // Runs a peer session command on POOL_STATUS (also a locally made one,
  // such as "close_connection_cc" after a failed connection step).
  void schedule_handle_command(const std::string& command);
  // The named message "software_type" with "desk" or "client".
  void send_software_type();
  // Redirects taken in the current connection step or results attempt
  // (used on POOL_CONNECT only).
  int m_step_redirects = 0;
  // Arming round of the periodic tasks (under m_mutex): a cancel moves it on,
  // so that a run in progress does not re-arm a cancelled task.
  std::uint64_t m_timer_round = 0;
  // Per-session timing: the control clients' time-outs in seconds and the
  // periods of the keep-alive and the link check in milliseconds.
  long m_rpc_call_timeout = qor::control_rpc::default_call_timeout;
  long m_rpc_query_timeout = qor::control_rpc::default_query_timeout;
  long long m_keepalive_ms = 30000;
  long long m_check_ms = 20000;

  // restore24:
 public:
  // Applies "--connect CODE" and "--connect-restore FILE" of "app_args" to
  // the session tree; true when "connect_params" and "session_params" then
  // both hold text. A restore file whose lock another program holds is
  // waited for (holder receives that program's id). A file that is not a
  // restore file of this user in the restore folder is refused and left
  // alone; an unreadable one there is deleted.
  bool connect_check(std::string* holder = nullptr);
  // Writes the restore file of the connected session into the restore
  // folder and holds its lock; path receives the file's path. A second call
  // returns the first path without writing. The file goes into the restore
  // folder whatever folder the caller names: it is the one place
  // "--connect-restore" reads from, and it outlives a reboot.
  bool connect_file_save(const std::string& folder, std::string& path);
  // Whether the session holds a restore file's lock.
  bool connect_file_exists();
  // Deletes the restore file (remove false: only forgets it and its lock,
  // leaving the file).
  void connect_file_clear(bool remove);

 protected:
  // Restores the session tree from the restore file named by argument.
  void connect_restore(const std::string& argument, bool wait_for_console, std::string* holder);
  // Puts path and lock in place of the session's, and returns the old lock
  // for the caller to release outside the mutex.
  vopa::object<vopa::lock_file> swap_restore_lock(const std::string& path, vopa::object<vopa::lock_file> lock);
  vopa::object<vopa::lock_file> m_restore_lock;
  // How connect_check waits for a restore file's lock.
  session_lock_wait m_lock_wait;

  // status24:
  // One step of the status machine, on POOL_STATUS; the int carries nothing.
  void channel_status_handle(std::string status, int);
  // A reconnect after a growing wait, through "check_connect".
  void schedule_retry();
  // Reconnects after "broken" (and "check_connect"), or stops the channel
  // once reconnecting is off.
  void reconnect_or_stop();
  void stop_channel_now();
  // The end of the session on "stopped".
  void end_of_session();
  // Keeps why the session ends; the first cause given stays.
  void note_end_reason(const std::string& why);
  // Called by stop(): stops the channel after m_stop_fallback_ms when the
  // relay never closes the session.
  void arm_stop_fallback();
  vopa::scoped_timer m_stop_fallback_timer;
  // Per-session timing: the unit of the reconnect back-off and the wait of
  // the stop fallback, in milliseconds.
  long long m_retry_step_ms = 2000;
  long long m_stop_fallback_ms = 10000;

 private:
  // servercmd24:
  // One server command, on the status executor.
  void func_handle(vopa::netbuf request);
  // The steps of a server command that is no command word.
  void message_command(const vopa::netbuf& request);
  struct func_job;

 protected:
  // peercmd24:
  // Runs one peer session command (or a locally made one) on POOL_STATUS;
  // never throws for a malformed command.
  void handle_command(std::string command);
  void handle_version(const std::string& version);
  void handle_connection_time(const std::string& command);
  void handle_identity_map(const std::string& command);
  // "connection.session_duration" as a number.
  void publish_session_duration();
  struct command_job;

  // results24:
  // One attempt at posting the results (attempt from 1); a failed one that
  // is not the last arms m_results_timer for the next.
  void post_results(int attempt);
  // Logs the names and the number of the results still queued.
  void log_results_left(int attempts);
  // Runs the next attempt on POOL_CONNECT; while armed, the timer's task
  // holds a handle of the session.
  vopa::scoped_timer m_results_timer;
  // Per-session timing: the wait before the second attempt in milliseconds;
  // each later wait is twice the one before.
  long long m_results_retry_ms = 2000;
};

}  // namespace qor_tesna
