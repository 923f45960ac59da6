/*
 * Stands between one session and the console: callbacks from the session become JSON lines, and
 * the session list, the code file and the exit request are kept in step with them. make_session()
 * builds the controller and its session together, and bind() then hands the session its
 * configuration. Results wait in m_queued_results until cb_session_end() passes them on.
 * m_id_mutex guards the id the session is listed under, m_queue_mutex the results. Lines go out
 * through say(), which falls silent once an exit is requested, so a closing line must be printed
 * before that request.
 */
#include "tools/console/console_controller.h"

#include <atomic>
#include <memory>
#include <utility>

#include "base/fmt.h"
#include "config_init/resource_folder.h"
#include "json/element.h"
#include "log/errlog.h"
#include "notification/output_file.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_host/plugins.h"
#include "plugin_host/root_state.h"
#include "plugin_host/socket_trans_impl.h"
#include "plugin_state/state.h"
#include "runtime/notify_sink.h"
#include "runtime/object.h"
#include "runtime/post_job.h"
#include "session/thread_pools.h"
#include "settings_store/settings.h"
#include "tools/console/plain_text.h"
#include "tools/console/plugins_catalogue.h"

namespace qor_console {
namespace {

// The text with which the relay stand-in refuses a code whose session has
// its client already; other relays may say nothing of the kind.
const char relay_code_in_use[] = "session in use";

// Changes only an ASCII small letter at the start; an empty text or any other first character
// comes back as it was.
std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// Counts from 1 through the whole process. The atomic step gives each caller its own number, so
// two sessions made at once do not get the same node name.
std::string next_number() {
  static std::atomic<int> counter{0};
  return std::to_string(counter.fetch_add(1) + 1);
}

}  // namespace

// The session takes over both the manager and the controller, so the plain pointer returned
// through controller is good only while the session lives. The manager's address is also given to
// the controller, which uses it in send_to_plugin().
vopa::object<qor_tesna::session> console_controller::make_session(bool client, const std::string& grid,
                                                                 console_output& out, exit_request& exit,
                                                                 proxy_accounts& proxies,
                                                                 console_controller*& controller) {
  auto manager = std::make_unique<qor_tesna::plugins>();
  std::unique_ptr<console_controller> made(
      new console_controller(manager.get(), client, grid, out, exit, proxies));
  // Taken before the move below, which leaves made empty.
  console_controller* const events = made.get();
  vopa::object<qor_tesna::session> session(new qor_tesna::session(std::move(made), std::move(manager)));
  // The controller has to exist before the session that receives it, so this link can only be set
  // afterwards. Methods that use m_session, bind() among them, need it in place.
  events->m_session = session.get();
  controller = events;
  return session;
}

// The first client gets the node "ss.1_c", and substr(3) turns that into the list id "ss_1_c".
// Members are initialised in the order of their declaration, so m_node must be declared before
// m_list_id, and m_list_id before m_session_id.
console_controller::console_controller(qor_tesna::plugins* manager, bool client, const std::string& grid,
                                       console_output& out, exit_request& exit, proxy_accounts& proxies)
    : m_manager(manager),
      m_out(out), m_exit(exit), m_proxies(proxies), m_client(client), m_node([&] {
        const std::string n = next_number();
        return "ss." + n + (client ? "_c" : "_d");
      }()),
      m_list_id("ss_" + m_node.substr(3)),
      m_grid(grid),
      m_sessions(qor_tesna::get_sessions_updater(grid)),
      m_session_id(m_list_id) {
  // Lists the session under its provisional id from the start; cb_code_received() exchanges it for
  // the database id when one arrives.
  m_sessions->session_add(m_session_id, m_node);
}

// The session's last handle went: everything it had to do is done.
console_controller::~console_controller() { m_exit.request(0); }

// Builds the configuration tree of this session and starts the session with it. Needs the
// m_session that make_session() sets.
void console_controller::bind(const std::map<std::string, std::string>& connect_params,
                              vopa::refc_obj<qor_tesna::notification_i> notification) {
  vopa::refc_obj<qor_tesna::configuration_i> tree = qor_tesna::configuration_simple(m_node);
  qorjson::element start;
  // The start-up configuration goes in first, at the root, so that the session's own values below
  // are laid over it.
  if (qor_tesna::configuration_simple("config")->get_element("", start)) tree->set_element("", start);
  // The session's own settings, its command line and its features.
  qor_tesna::settings::path_set(tree, plugin_abi::RunningSession, m_node + ".settings.");
  qor_tesna::settings::path_set(tree, plugin_abi::CommandLine, m_node + ".app_on.");
  qor_tesna::settings::path_set(tree, plugin_abi::FeaturesSession, m_node + ".features.");
  tree->set("this", m_node);
  tree->set_map("connect_params", connect_params);
  m_session->init(tree, std::move(notification));
}

// Packs the name and then the fields into one packet; the order of the two pushes is the packet's
// layout. Packing is done before the lock is taken, which then covers only the queue. A result
// must be queued before cb_session_end() empties the queue to go out with that call.
void console_controller::queue_result(const std::string& name,
                                      const std::map<std::string, std::string>& fields) {
  vopa::netbuf packet;
  vopa::vopa_packet<std::string>::push(packet, name);
  vopa::vopa_packet<std::map<std::string, std::string>>::push(packet, fields);
  std::lock_guard<std::mutex> lock(m_queue_mutex);
  m_queued_results.push_back(std::move(packet));
}

json_line console_controller::status() const {
  const qor_tesna::session::link_status link = m_session->link_state();
  return json_line()
      .text("type", m_client ? "client" : "desk")
      .text("connection", link.state)
      .number("silent_ms", link.silent_ms)
      .text("link_check", config()->get("connection.status"))
      .text("channel", config()->get("connection.channel_status"));
}

std::string console_controller::plugin_states() const {
  plugin::state root(plugin::get_root_state());
  const qorjson::element node = root.state_get_raw(m_node + ".plugins");
  // A null node is shown as an empty object, so the caller gets JSON text either way.
  return node.kind() == qorjson::kind_null ? "{}" : node.to_javascript();
}

// Returns what the send end's send() returns, or -1 if it never gets that far. channel tells the
// early failures apart: it stays -1 when there is no program interface, no such plug-in or no
// channel for it, and holds the channel number when only the send end is missing.
int console_controller::send_to_plugin(const std::string& plugin_name, const std::string& data,
                                       int& channel) const {
  channel = -1;
  const qor_tesna::plugins::program_ref program = m_manager->program_ifc();
  if (!program) return -1;
  vopa::refc_obj<qor_tesna::plugin_v4::socket_trans_impl> send_end;
  {
    vopa::rec_lock hold(program->mutex);
    const auto row = program->plugin_table.find(plugin_name);
    if (row == program->plugin_table.end() || row->second.channel < 0) return -1;
    channel = row->second.channel;
    const auto end = program->socket_send_ends.find(channel);
    if (end == program->socket_send_ends.end()) return -1;
    // Copying the handle keeps the send end alive after the mutex is released, even if the table
    // drops its entry meanwhile.
    send_end = end->second;
  }
  // Sent outside the program interface's mutex, as a plug-in sends.
  const vopa::netbuf bytes = vopa::netbuf::from_string(data);
  return send_end->send(xapi_in<vopa::netbuf>(&bytes));
}

void console_controller::report(const std::string& callback) { say(json_line().text("cb", callback)); }

void console_controller::say(const json_line& line) {
  // Once the program is ending, what the session still reports is not part
  // of its story: the line that asked for the end stays the last one.
  if (!m_exit.requested()) m_out.print(line);
}

void console_controller::cb_message(const qor_tesna::message_box& box) {
  say(json_line().text("cb", "message").text("title", box.title).text("text", box.text));
}

void console_controller::cb_login_failed() {
  report("login_failed");
  // Must follow the report, since say() prints nothing once the exit is requested.
  m_exit.request(1);
}

void console_controller::cb_server_connected() { report("server_connected"); }
void console_controller::cb_running() { report("running"); }
void console_controller::cb_session_continue() {
  report("session_continue");
  std::string id;
  {
    std::lock_guard<std::mutex> hold(m_id_mutex);
    // Copied out so that the session list is called without the lock. The id is empty once
    // cb_session_end() has taken it, and then there is no entry to continue.
    id = m_session_id;
  }
  if (!id.empty()) m_sessions->session_continue(id);
}
void console_controller::cb_session_connect() { report("session_connect"); }
void console_controller::cb_peer_restarted() { report("peer_restarted"); }
void console_controller::cb_reconnecting() { report("reconnecting"); }

// Reports the end, takes the session off the list and passes on the queued results.
void console_controller::cb_session_end() {
  say(json_line().text("cb", "session_end").text("reason", m_session->end_reason()));
  m_session->log("clearing");
  std::string id;
  {
    std::lock_guard<std::mutex> hold(m_id_mutex);
    // The swap leaves m_session_id empty, so a second call removes nothing and a late
    // cb_session_continue() does not touch the removed entry.
    id.swap(m_session_id);
  }
  if (!id.empty()) m_sessions->session_remove(id);
  std::vector<vopa::netbuf> results;
  {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    // Takes the whole queue at once, so no result is sent twice and the lock is not held while the
    // session works on them.
    results.swap(m_queued_results);
  }
  if (!results.empty()) {
    m_session->add_results(std::move(results));
    // The results go out on a relay connection of their own; whatever
    // posting still has to do keeps the session, and so the program.
    struct post_results {
      vopa::object<qor_tesna::session> owner;
      void run() { owner->flush_session_data(); }
    };
    vopa::notify_sink(m_session->name().c_str(), [&] {
      vopa::post_job(*qor_tesna::get_executor(qor_tesna::POOL_CONNECT),
                     std::make_unique<post_results>(post_results{vopa::object<qor_tesna::session>(m_session)}));
    });
  }
  // Comes last, after the results have been handed on, so the end is not announced ahead of them.
  m_exit.session_ended();
}

// Prints the error with a machine-readable reason where one can be told, then asks for the exit
// with 1.
void console_controller::cb_connect_error(const std::string& text) {
  std::string shown = plain_text(text);
  std::string reason;
  auto add = [&](const char* why, const std::string& line) {
    // The first reason stays while every call adds its line: two proxy notes give one
    // "proxy_credentials" and two more lines of text.
    if (reason.empty()) reason = why;
    shown += "\n" + line;
  };
  // A join by code that the relay refused: its text, which the user's text
  // leaves out, tells a code in use from one that names no session.
  const std::string code = config()->get("session_params.code");
  if (m_client && !code.empty() &&
      config()->get("connection.refusal.code") == std::to_string(qor::control_rpc::E_NO_SESSION)) {
    // The comparison is exact, so a refusal with any other text, or none, is reported as
    // "no_session".
    if (config()->get("connection.refusal.text") == relay_code_in_use)
      add("code_in_use", "The code " + code + " is in use: its session already has a client.");
    else
      add("no_session", "No session has the code " + code + ": it never had one, or its session has ended.");
  }
  // Web proxies on the way matter only when the relay was not reached.
  if (reason.empty())
    for (const std::string& note : m_proxies.notes()) add("proxy_credentials", capitalised(note) + ".");
  json_line line = json_line().text("cb", "connect_error").text("text", shown);
  // The "reason" member is left out when nothing more is known than the session's own text.
  if (!reason.empty()) line.text("reason", reason);
  say(line);
  m_exit.request(1);
}

bool console_controller::cb_proxy_credentials(qor_tesna::proxy_challenge& challenge) {
  // Neither the account nor the user name goes to the log.
  vopa::errlog("proxy_credentials")
      .log(0, vopa::format("web proxy %1% asks for credentials%2%", challenge.proxy,
                           challenge.refused ? " (refused the ones given)" : ""));
  const bool given = m_proxies.answer(challenge);
  vopa::errlog("proxy_credentials").log(0, given ? "credentials given" : "no credentials given");
  return given;
}

void console_controller::cb_service_reconnect(const std::string& address) {
  say(json_line().text("cb", "service_reconnect").text("address", address));
}

void console_controller::cb_service_address(const qor_tesna::service_address& service) {
  say(json_line().text("cb", "service_address").text("address", service.address).text("port", service.tunnel_port));
}

void console_controller::cb_server_request(const vopa::netbuf& request) {
  const std::string text = request.to_string();
  // The log gets the request even when say() no longer prints it.
  m_session->log(vopa::format("rpc: %1%", text));
  say(json_line().text("cb", "server_request").text("request", text));
}

// Answers from the configuration and returns true even if both values are empty. The printed line
// carries only the callback's name, not the credentials.
bool console_controller::cb_get_credentials(qor_tesna::login_credentials& credentials) {
  report("get_credentials");
  credentials.user = config()->get("auth.username");
  credentials.password = config()->get("auth.password");
  return true;
}

void console_controller::cb_code_received(const qor_tesna::code_grant& grant) {
  const std::string& code = grant.code;
  const std::string& database_id = grant.database_id;
  // The file first: whoever sees the line may read the file at once.
  std::string text = code + " " + grant.session_id + " " + grant.grid + " " + grant.server;
  // The database id is the optional fifth word, after code, session id, grid and server.
  if (!database_id.empty()) text += " " + database_id;
  write_code_file(text);
  std::string id;
  {
    // Held across the change of the list as well as of m_session_id. Otherwise cb_session_end()
    // could take the old id between the two steps and try to remove an entry that already has its
    // new name.
    std::lock_guard<std::mutex> hold(m_id_mutex);
    // With "ss_1_c" listed and database id "77", the entry is renamed to "77"; a second grant with
    // "77" changes nothing. After cb_session_end() has emptied the id, the session is added anew.
    // Without a database id the present one stays.
    if (!database_id.empty() && database_id != m_session_id) {
      if (m_session_id.empty())
        m_sessions->session_add(database_id, m_node);
      else
        m_sessions->session_rename(m_session_id, database_id);
      m_session_id = database_id;
    }
    id = m_session_id;
  }
  if (!id.empty()) m_sessions->session_code(id, code);
  say(json_line()
          .text("cb", "code_received")
          .text("code", code)
          .text("sid", grant.session_id)
          .text("grid", grant.grid)
          .text("db", database_id)
          .text("on_server", grant.server));
}

void console_controller::cb_query_plugins(qor_tesna::plugin_catalogue& list) {
  // A catalogue that already has entries is left alone; the plugins.info file of the resource
  // folder serves only an empty one.
  if (!list.empty()) return;
  vopa::errlog("query_plugins").log(0, "no plugins");
  list = read_plugins_info(qor_tesna::resource_folder("plugins") + "plugins.info");
}

// Does nothing without a configured path. A vopa exception on opening or writing is logged and
// goes no further, so cb_code_received() still lists and prints the code.
void console_controller::write_code_file(const std::string& line) {
  const std::string path = config()->get("options.code-output-file");
  if (path.empty()) return;
  try {
    qor_tesna::output_file file = qor_tesna::open_output_file(path);
    // Turns a false return into an exception, so a failed write ends in the same log entry as a
    // failed open.
    if (!file.write(line)) throw vopa::exception::function("write");
  } catch (const vopa::exception&) {
    vopa::errlog("got_code").log(0, vopa::format("could not write code to file: %1%", path));
  }
}

}  // namespace qor_console
