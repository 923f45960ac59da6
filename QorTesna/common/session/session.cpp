/*
 * Runs the life of a session from its entry points to its stop paths. requestcode or connect fixes
 * the type and attaches the interface, then start posts a job that runs the connection step on
 * POOL_CONNECT. The relay handles, the features, the end reason and the pending-start flag are
 * shared between threads under m_mutex; accessors return copies, so calls on them run without the
 * lock. The stop paths turn reconnecting off before they end the link. init has to come before an
 * entry point, since it supplies the configuration.
 */
#include "session/session.h"

#include <utility>

#include "base/exception.h"
#include "base/fmt.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "runtime/post_job.h"
#include "runtime/scheduler.h"
#include "runtime/time_base.h"
#include "session/logging_plugins.h"
#include "session/session_services.h"
#include "vopa-conn-qortesna/rpt_msg.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"
#include "vopa-conn-qortesna/rpt_srmux.h"
#include "vopa-conn-qortesna/sr_downloader.h"

namespace qor_tesna {
namespace {

constexpr long long restart_delay_ms = 200;

std::string next_session_name() {
  // The atomic increment gives sessions created at the same time different names; the first is
  // "qor_tesna 0".
  static std::atomic<unsigned long long> counter{0};
  return "qor_tesna " + std::to_string(counter.fetch_add(1));
}

}  // namespace

// One connection step on POOL_CONNECT; holds the session alive until run.
struct session::connect_job {
  // This counted handle keeps the session alive while the job waits in the executor or on the 200
  // ms timer.
  vopa::object<session> owner;
  void run() { owner->connect_to_server_step(); }
};

void session::startup(vopa::tr_callback* translator) { start_session_services(translator); }

// The downloader base is built before the members, so it receives addresses of objects that do not
// exist yet and may only store them at this point.
session::session(std::unique_ptr<session_events> events, std::unique_ptr<plugins_i> plugins)
    : downloader(this, &m_mutex, &m_downloader, &m_plugins),
      m_proxy_link(std::make_shared<session_proxy_link>(this)),
      m_events(events ? std::move(events) : throw vopa::exception("session")),
      m_name(next_session_name()),
      m_plugins(plugins ? std::move(plugins) : std::make_unique<logging_plugins>()) {}

// The tunnels may hold the link beyond this point: none of their requests
// reach the session from here on.
session::~session() { m_proxy_link->cut(); }

bool session::ask_proxy_credentials(proxy_challenge& challenge) {
  // Stays false when the interface is detached or its callback throws, because ui_call swallows
  // both.
  bool given = false;
  ui_call([&](session_events& ui) { given = ui.cb_proxy_credentials(challenge); });
  return given;
}

void session::log(const std::string& text) const { vopa::errlog(m_name.c_str()).log(0, text); }

// The configuration must not be empty, as it is written to at once. The plug-in manager is
// initialised here and again by the entry point, which knows the session type.
void session::init(vopa::refc_obj<configuration_i> config, vopa::refc_obj<notification_i> notification) {
  m_config = std::move(config);
  m_notification = std::move(notification);
  m_plugins->init(this, false);
  m_config->set("connection.status", "down");
  m_config->set("connection.channel_status", "init");
}

void session::requestcode() {
  log("requestcode");
  session_type expected = SESSION_UNK;
  // The atomic exchange lets one of two racing entries through; the loser throws before it has
  // changed anything.
  if (!m_session_type.compare_exchange_strong(expected, SESSION_DESK)) {
    log("Throwing: m_session_type != SESSION_UNK");
    throw vopa::exception("requestcode");
  }
  // Has to be set before start: ui_call drops callbacks while the interface counts as detached,
  // and the step may run on another thread at once.
  m_callback_attached = true;
  log("initializing plugins...");
  m_plugins->init(this, false);
  log("starting...");
  start(false);
}

void session::connect() {
  session_type expected = SESSION_UNK;
  if (!m_session_type.compare_exchange_strong(expected, SESSION_CLIENT)) throw vopa::exception("connect");
  m_callback_attached = true;
  m_plugins->init(this, true);
  start(false);
}

void session::start(bool restart) {
  {
    vopa::rec_lock lock(m_mutex);
    if (m_start_pending) return;
    // Set before posting, because the step can run and clear the flag before the post returns.
    // Setting it afterwards could leave it true for good and block every later start.
    m_start_pending = true;
  }
  log(vopa::format("starting server_connect_thread with executor delay: %1%", restart));
  try {
    post_connect_step(restart);
  } catch (...) {
    // Nothing was posted: let the next start try again.
    vopa::rec_lock lock(m_mutex);
    m_start_pending = false;
    throw;
  }
}

// Needs the session to be held by a handle already, since the job makes another one from this.
void session::post_connect_step(bool restart) {
  vopa::executor* ex = get_executor(POOL_CONNECT);
  if (!ex) throw vopa::exception("start");
  auto job = std::make_unique<connect_job>();
  job->owner = vopa::object<session>(this);
  if (!restart) {
    vopa::post_job(*ex, std::move(job));
    return;
  }
  // From here the job is a raw runnable without an owning pointer. If scheduling throws, it must
  // be deleted by hand, or the job and its session handle would leak.
  vopa::runnable r = vopa::runnable_f(std::move(job));
  try {
    vopa::schedule_task_executor(vopa::relative_time() + restart_delay_ms, vopa::schedule_once, *ex, r);
  } catch (...) {
    r.del(r.data);
    throw;
  }
}

void session::connect_to_server_step() {
  {
    vopa::rec_lock lock(m_mutex);
    // Cleared before connecting, so a start requested while this step runs posts a new step
    // instead of being dropped.
    m_start_pending = false;
  }
  connect_to_server(0);
}

// Asks the relay to end the session rather than cutting the channel directly. With
// "session_params.ignore_stop" set to "true" it returns before changing anything, unlike
// force_stop and stop_with_resume_enabled, which do not look at that setting.
void session::stop() {
  log("stop");
  if (m_config && m_config->get("session_params.ignore_stop") == "true") {
    log("ignoring stop command...");
    return;
  }
  note_end_reason("stopped");
  m_reconnect = false;
  vopa::notify_sink(m_name.c_str(), [&] { connect_file_clear(true); });
  // Armed before the control client is looked up, so the channel is stopped after the wait even
  // when there is no client or the relay never reacts.
  arm_stop_fallback();
  vopa::object<qor::control_rpc> client = rpc();
  if (!client) return;
  if (m_session_type == SESSION_DESK) {
    vopa::notify_sink(m_name.c_str(), [&] { client->co_graceful_exit(); });
  }
  // The server ends the session on this call; nothing waits for its reply.
  struct close_job {
    // The job holds the client and a copy of the name instead of the session, so it can run after
    // the session is gone.
    vopa::object<qor::control_rpc> client;
    std::string area;
    void run() {
      vopa::notify_sink(area.c_str(), [&] { client->co_close_session(); });
    }
  };
  auto job = std::make_unique<close_job>();
  job->client = client;
  job->area = m_name;
  // Posted so that the caller does not wait for the control call.
  vopa::notify_sink(m_name.c_str(), [&] { vopa::post_job(vopa::scheduler_pool(), std::move(job)); });
}

// Stops the channel itself, without a control call to the relay.
void session::force_stop() {
  log("force stop");
  note_end_reason("force-stopped");
  m_reconnect = false;
  vopa::notify_sink(m_name.c_str(), [&] {
    connect_file_clear(true);
    if (vopa::object<vopa::rptSafeChannel> ch = channel()) ch->stop(5, false);
  });
}

void session::stop_with_resume_enabled() {
  log("stopping with restart and resume enabled");
  note_end_reason("stopped with restart and resume enabled");
  m_reconnect = false;
  vopa::notify_sink(m_name.c_str(), [&] {
    // false leaves the restore file on disk for a later start, where the other two stop paths
    // delete it.
    connect_file_clear(false);
    if (m_config) m_config->erase("connect_params");
    if (vopa::object<vopa::rptSafeChannel> ch = channel()) ch->stop(0, false);
  });
}

std::string session::end_reason() const {
  vopa::rec_lock lock(m_mutex);
  return m_end_reason;
}

void session::note_end_reason(const std::string& why) {
  vopa::rec_lock lock(m_mutex);
  // The first cause wins: a relay close is noted before stop() is called, so the "stopped" noted
  // there does not replace it.
  if (m_end_reason.empty()) m_end_reason = why;
}

session_events* session::clear_callback() {
  // Detaching comes before stop, so callbacks made while stopping are dropped and the caller's one
  // is the last. Of two concurrent callers, one sees true; the other still stops the session but
  // then throws, which is how ui_last_call skips its callback.
  bool was_attached = m_callback_attached.exchange(false);
  vopa::notify_sink(m_name.c_str(), [&] { stop(); });
  if (!was_attached) throw vopa::exception("clear_callback");
  // The session keeps ownership; the pointer is valid only as long as the session lives.
  return m_events.get();
}

session_events* session::callback() {
  if (!m_callback_attached) throw vopa::exception("callback");
  return m_events.get();
}

std::int64_t session::session_duration() const {
  std::int64_t since;
  {
    vopa::rec_lock lock(m_mutex);
    since = m_connect_time;
  }
  // A connect time of 0 means not connected, and without this test the whole clock value would be
  // returned. Connected at 1000 and asked at 1060, the result is 60.
  return since == 0 ? 0 : vopa::relative_time_t() - since;
}

vopa::object<vopa::rptSafeChannel> session::channel() {
  // The copied handle keeps the channel object alive for the caller even if the session lets go of
  // its own meanwhile. The three accessors below work the same way.
  vopa::rec_lock lock(m_mutex);
  return m_channel;
}

vopa::object<qor::control_rpc> session::rpc() {
  vopa::rec_lock lock(m_mutex);
  return m_rpc;
}

vopa::object<vopa::rptMsg> session::msg_ch() {
  vopa::rec_lock lock(m_mutex);
  return m_msg;
}

vopa::object<vopa::rptSRMux> session::mux() {
  vopa::rec_lock lock(m_mutex);
  return m_mux;
}

bool session::is_connected() {
  vopa::rec_lock lock(m_mutex);
  return m_channel && m_link_up;
}

std::map<std::string, std::string> session::features(const std::string& plugin) {
  vopa::rec_lock lock(m_mutex);
  auto found = m_features.find(plugin);
  // Returned as a copy because func may replace the whole table on another thread.
  return found == m_features.end() ? std::map<std::string, std::string>{} : found->second;
}

bool session::check_transfer_status() {
  if (m_session_type != SESSION_DESK) return false;
  bool state = false;
  std::string text;
  // Passing -1 only queries. If the call throws, text stays empty and the answer is false.
  vopa::notify_sink(m_name.c_str(), [&] { text = rpc()->co_session_transfer(false, state, -1); });
  return !text.empty() && state;
}

// Queries the transfer first, then changes it, and returns the text of the query. That text is
// assigned last, so a failed query, a refused change or an exception all give "".
std::string session::transfer_action(bool toggle) {
  if (m_session_type != SESSION_DESK) return "";
  std::string text;
  vopa::notify_sink(m_name.c_str(), [&] {
    bool state = false;
    std::string queried = rpc()->co_session_transfer(false, state, -1);
    if (queried.empty()) return;
    bool ignored = false;
    // A refused change is no transfer: the caller shows nothing.
    if (!toggle) {
      // Without toggle the value sent is 1 whatever the queried state; with toggle it is the
      // opposite of that state, so true sends 0.
      if (rpc()->co_session_transfer(false, ignored, 1).empty()) return;
      m_config->set("resume_rights_published", "true");
    } else if (rpc()->co_session_transfer(false, ignored, state ? 0 : 1).empty()) {
      return;
    }
    text = queried;
  });
  return text;
}

std::map<std::string, std::string> session::request_email_template(const std::string& name) {
  std::map<std::string, std::string> result;
  if (m_session_type != SESSION_DESK) return result;
  vopa::notify_sink(m_name.c_str(), [&] {
    std::string subject, htmlbody, body;
    rpc()->co_get_mail_template(subject, htmlbody, body, name);
    // Filled only after the call has returned, so a failure gives an empty map rather than one
    // with blank entries.
    result["subject"] = subject;
    result["htmlbody"] = htmlbody;
    result["body"] = body;
  });
  return result;
}

// Hands the line to the plug-ins as a string map, which is why the flags are the words "true" and
// "false". The text is not escaped here: callers must pass it ready for rich text.
void session::append_chat_session(const std::string& text, bool send, const char* tag) {
  std::map<std::string, std::string> line;
  if (tag && *tag) line["tag"] = tag;
  line["send"] = send ? "true" : "false";
  line["text"] = text;
  line["translate"] = "false";
  line["header"] = "simple";
  vopa::netbuf packet;
  vopa::vopa_packet<std::map<std::string, std::string>>::push(packet, line);
  m_plugins->invoke_callback("chat.append", packet);
}

void session::clear_plugins() { m_plugins->clear(); }

vopa::refc_obj<notification_i> session::notification() const {
  vopa::rec_lock hold(m_mutex);
  return m_notification;
}

void session::post_running() {
  ui_call([](session_events& ui) { ui.cb_running(); });
}

void session::broken() {}

void session::pinged() {}

void session::queue_empty() {}

void session::received(const vopa::netbuf&) {
  log("not supported");
  throw vopa::exception("received");
}

// Not wrapped in a handler, so a failing control call reaches the caller, unlike in the desk
// queries above.
void session::query_plugins(plugin_catalogue& list) { list = rpc()->co_get_plugins(); }

// The queue has its own lock, so m_mutex is not needed here.
void session::add_results(std::vector<vopa::netbuf> packets) { m_results->add(std::move(packets)); }

}  // namespace qor_tesna
