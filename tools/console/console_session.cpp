/*
 * Runs one support session: start() builds it with its helpers, run() waits on exit requests,
 * proxy questions and standard input together, and finish() releases what is left. An input line
 * either answers a waiting proxy question or goes to command(), which parses it and acts on the
 * session, its controller or the desktop helpers. The controller pointer is borrowed from the
 * session, so forget_session() clears both together and keeps only the result queue, which a later
 * stop still needs. Letting the session go does not itself leave the loop: commands are read until
 * an exit is requested.
 */
#include "tools/console/console_session.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "config/configuration.h"
#include "config_init/configuration_init.h"
#include "config_init/instance_folder.h"
#include "plugin_host/host_counters.h"
#include "plugin_host/plugins.h"
#include "plugin_host/root_state.h"
#include "plugin_state/state.h"
#include "runtime/post_job.h"
#include "session/thread_pools.h"
#include "sessions_list/sessions_node.h"
#include "sessions_list/sessions_updater.h"
#include "tools/console/command_lines.h"
#include "tools/console/terminal_echo.h"

namespace qor_console {
namespace {

// Waits up to limit for what the pool holds now to have run.
void drain(qor_tesna::ThreadPool pool, std::chrono::milliseconds limit) {
  // Shares ownership of the promise, because drain() may time out and return while the marker is
  // still queued; a later run() then still finds a live promise.
  struct marker {
    std::shared_ptr<std::promise<void>> reached;
    void run() { reached->set_value(); }
  };
  auto reached = std::make_shared<std::promise<void>>();
  std::future<void> done = reached->get_future();
  try {
    vopa::post_job(*qor_tesna::get_executor(pool), std::make_unique<marker>(marker{reached}));
  } catch (const vopa::exception&) {
    // A pool that refuses the job would never run the marker, so there is nothing to wait for.
    return;
  }
  // The outcome is ignored: a timeout and a completed wait both let the caller go on.
  done.wait_for(limit);
}

// The grid a session is for: the one "--grid-conf" names, else the grid of
// "configuration.ini".
std::string session_grid(const std::vector<std::string>& arguments) {
  // The last occurrence wins: "--grid-conf a --grid-conf b" gives b. The bound i + 1 ignores a
  // trailing "--grid-conf" that has no value.
  std::string grid;
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == "--grid-conf") grid = arguments[++i];
  if (!grid.empty()) return grid;
  return qor_tesna::configuration_simple("config")->get("config.grid_conf");
}

}  // namespace

void console_session::error(const std::string& text) { m_out.print(json_line().text("error", text)); }

void console_session::forget_session() {
  // The queue has to be fetched while the handle is still held; with no session, the results kept
  // by an earlier call stay as they are.
  if (m_session) m_results = m_session->results();
  m_controller = nullptr;
  m_session.reset();
}

void console_session::end_now(const std::string& why) {
  // Works whether or not the session handle has been let go: a held session supplies its current
  // queue, otherwise the one kept by forget_session() is used, if there is one.
  if (m_session) m_results = m_session->results();
  if (m_results) m_results->drop(why + " after the session ended");
  m_exit.request(0);
}

bool console_session::start(console_mode::kind mode, const qor_tesna::started_app& startup) {
  const bool client = mode == console_mode::kind::client;
  const std::string grid = session_grid(startup.arguments);
  if (grid.empty()) {
    error("no grid: configuration.ini configures none and --grid-conf names none");
    return false;
  }
  std::map<std::string, std::string> params;
  try {
    // Two failures are told apart: false means the grid is not stored, an exception means its
    // connect parameters could not be made.
    if (!qor_tesna::configuration_init::grid_connect_params(grid, "Qor Tesna", params)) {
      error("the grid " + grid + " is not stored");
      return false;
    }
  } catch (const vopa::exception& e) {
    error("the grid " + grid + " has no relay address: " + e.description());
    return false;
  }
  // Sets m_controller along with the session; the helpers below need its node, and bind() comes
  // after they exist.
  m_session = console_controller::make_session(client, grid, m_out, m_exit, m_proxies, m_controller);
  m_webapi_options = params;
  m_desktop = std::make_unique<desktop_watch>(m_out, m_controller->node());
  if (client)
    m_consent = consent_dialog::open(m_out, m_controller->node());
  else
    m_viewer = std::make_unique<desk_viewer>(m_controller->node(), m_write);
  m_controller->bind(params, startup.notification);
  std::string holder;
  const bool ready = m_session->connect_check(&holder);
  // Only the client depends on the check. A desk goes on to request a code whatever the result.
  if (client && !ready) {
    error("nothing to join: no session code, or the restore file was refused (see the log)");
    return false;
  }
  if (client)
    m_session->connect();
  else
    m_session->requestcode();
  return true;
}

void console_session::command(const std::string& line) {
  const console_command c = console_command::parse(line);
  if (c.what == console_command::kind::empty) return;
  if (c.what == console_command::kind::invalid) {
    error(c.error);
    return;
  }
  // Both stops are handled ahead of the missing-session test, so they can still end the program
  // while results of an ended session are being posted.
  const bool stopping =
      c.what == console_command::kind::stop || c.what == console_command::kind::force_stop;
  if (stopping && (!m_session || m_exit.is_session_ended())) {
    end_now(c.what == console_command::kind::stop ? "stopped" : "force-stopped");
    return;
  }
  if (!m_session) {
    error("the session has ended");
    return;
  }
  // From here m_session is set, and m_controller with it, so the cases use both without a test.
  switch (c.what) {
    case console_command::kind::empty:
    case console_command::kind::invalid:
      return;
    case console_command::kind::stop:
      m_session->stop();
      return;
    case console_command::kind::force_stop:
      m_session->force_stop();
      return;
    case console_command::kind::save_restore: {
      std::string path;
      if (m_session->connect_file_save(qor_tesna::get_loc_instance(), path))
        m_out.print(json_line().text("restore_saved", path));
      else
        error(
            "the restore file was not saved: the session is not connected, has no id yet, or "
            "another program holds its lock (see the log)");
      return;
    }
    case console_command::kind::result:
      m_controller->queue_result(c.result_name, c.result_fields);
      m_out.print(json_line().text("result_queued", c.result_name));
      return;
    case console_command::kind::status:
      m_out.print(json_line().object("status", m_controller->status()));
      return;
    case console_command::kind::plugins:
      m_out.print(json_line().json("plugins", m_controller->plugin_states()));
      return;
    case console_command::kind::plugin_send: {
      // Stays -1 unless the send fills it in, and a negative result is reported as a missing
      // sub-channel rather than printed as sent.
      int channel = -1;
      const int result = m_controller->send_to_plugin(c.plugin_name, c.plugin_data, channel);
      if (result < 0)
        error("the plug-in " + c.plugin_name + " has no open sub-channel");
      else
        m_out.print(json_line().text("plugin_sent", c.plugin_name).number("channel", channel).number("result", result));
      return;
    }
    case console_command::kind::view:
    case console_command::kind::key:
    case console_command::kind::click:
    case console_command::kind::snapshot:
    case console_command::kind::consent:
      desktop_command(c);
      return;
    case console_command::kind::sessions: {
      // One web API client for the program, renewing its connection as
      // needed; the pass runs on and the node shows what it has so far.
      if (!m_webapi) m_webapi = vopa::webapi2::create(m_webapi_options, {});
      const std::string grid = m_controller->grid();
      qor_tesna::get_sessions_updater(grid)->sync(m_webapi);
      plugin::state root(plugin::get_root_state());
      qorjson::element node = root.state_get_raw(qor_tesna::sessions_node_path(grid));
      // A grid whose node does not exist yet prints as an empty object, so the line stays valid
      // JSON.
      m_out.print(json_line().json("sessions", node.kind() == qorjson::kind_null ? "{}" : node.to_javascript()));
      return;
    }
  }
}

void console_session::desktop_command(const console_command& c) {
  if (c.what == console_command::kind::consent) {
    if (!m_consent) {
      error("consent is the client's command");
      return;
    }
    // Indexed by the numeric value of the consent kind, so the order here must match that
    // enumeration: value 1 prints "control".
    static const char* const names[] = {"continue", "control", "deny"};
    if (!m_consent->answer(c.consent))
      error("no request to view or control the desktop waits for an answer");
    else
      m_out.print(json_line().text("consent_given", names[static_cast<int>(c.consent)]));
    return;
  }
  if (!m_viewer) {
    error("view, key, click and snapshot are the desk's commands");
    return;
  }
  // Each case fills both the outcome and the success line; the line is printed only if failure
  // stays empty. A click at 10, 20 prepares click_x 10 and click_y 20 in one object.
  std::string failure;
  json_line done;
  switch (c.what) {
    case console_command::kind::view:
      failure = m_viewer->view();
      done.text("view_requested", "control");
      break;
    case console_command::kind::key:
      failure = m_viewer->key(c.keysym);
      done.number("key_sent", c.keysym);
      break;
    case console_command::kind::click:
      failure = m_viewer->click(c.x, c.y);
      done.number("click_x", c.x).number("click_y", c.y);
      break;
    case console_command::kind::snapshot:
      failure = m_viewer->snapshot(c.file);
      done.text("snapshot_saved", c.file);
      break;
    default:
      return;
  }
  if (failure.empty())
    m_out.print(done);
  else
    error(failure);
}

void console_session::show_proxy_request() {
  // A wake-up can come without a request left to show; then nothing is printed.
  const std::optional<proxy_prompt::request> shown = m_prompt.take_request();
  if (!shown) return;
  json_line line = json_line().text("cb", "proxy_credentials").text("proxy", shown->proxy);
  if (shown->refused) line.text("refused", "true");
  m_out.print(line);
  // The question goes to standard error so that standard output carries JSON lines only.
  std::fprintf(stderr, "the web proxy at %s %s; user name (empty: none): ", shown->proxy.c_str(),
               shown->refused ? "refused them, asks again" : "asks for credentials");
  std::fflush(stderr);
}

void console_session::run() {
  command_lines input;
  bool input_open = true;
  // While a password is typed, the terminal does not echo it.
  std::optional<echo_off> quiet;
  while (!m_exit.requested()) {
    // Once input has ended its slot holds -1, which poll ignores. Keeping the descriptor would
    // make poll return at once, again and again, for the end of file.
    pollfd fds[3] = {{m_exit.fd(), POLLIN, 0},
                     {m_prompt.fd(), POLLIN, 0},
                     {input_open ? STDIN_FILENO : -1, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw vopa::exception::system_error("console_session", "poll");
    }
    // Cleared before the states are read; the other way round, a wake-up for a state set in
    // between could be swallowed.
    if (fds[0].revents & POLLIN) m_exit.drain();
    if (m_exit.requested()) break;
    // The session made its last callback: without this handle it goes once
    // its last work is done, and that ends the program.
    if (m_exit.is_session_ended() && m_session) forget_session();
    if (fds[1].revents & POLLIN) show_proxy_request();
    // Hang-up and error also lead to the read, which then reports the end of the input.
    if (!(fds[2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error are treated alike: echo comes back, proxy requests are closed,
    // and the loop goes on for the session's sake.
    if (n <= 0) {
      input_open = false;
      quiet.reset();
      m_prompt.close();
      continue;
    }
    // One read can hold several lines, so the prompt is asked again for each: a user name, its
    // password and a command may arrive together and are told apart here.
    for (const command_lines::item& item : input.feed({buffer, static_cast<std::size_t>(n)})) {
      if (m_prompt.wants_line()) {
        // Remembered before the line is handed over, since taking it moves the prompt on.
        const bool password = m_prompt.wants_password();
        m_prompt.line(item.line);
        if (password) {
          quiet.reset();
        } else if (m_prompt.wants_password()) {
          // Reached only if the user name just taken leaves a password to ask for; echo goes off
          // until that line has come.
          std::fputs("password: ", stderr);
          std::fflush(stderr);
          quiet.emplace(STDIN_FILENO);
        }
        continue;
      }
      if (item.overlong)
        error("command line too long");
      else
        command(item.line);
      // Lines left in this batch after a command that ends the program are not run.
      if (m_exit.requested()) break;
    }
  }
}

// The waits add up to about 30 seconds at most: 10 for each of the two pools and 100 sleeps of 100
// ms for the plug-ins. The session is let go before that last wait, since plug-ins release its
// interfaces as it goes.
void console_session::finish() {
  // A request for a proxy account waits no longer for an answer.
  m_prompt.close();
  // Work still queued may hold the session; let it run out first.
  drain(qor_tesna::POOL_STATUS, std::chrono::seconds(10));
  drain(qor_tesna::POOL_CONNECT, std::chrono::seconds(10));
  forget_session();
  if (m_consent) m_consent->close();
  m_consent = {};
  m_viewer.reset();
  m_desktop.reset();
  // The client exists only if a "sessions" command was run; it is stopped before its handle is
  // dropped.
  if (m_webapi) m_webapi->stop();
  m_webapi = {};
  // The plug-ins let go of the session's interfaces from threads of their
  // own (a shared screen's supervision ends once its proxy process has), so
  // that is waited for, a while, before the program ends; then what is
  // still alive goes to the log: the host's and the plug-ins' counters.
  for (int waited = 0; waited < 100 && (qor_tesna::plugin_v4::g_session_program_ifc_count.load() != 0 ||
                                        qor_tesna::plugin_v4::g_socket_trans_ifc_count.load() != 0);
       ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  qor_tesna::plugins::dump_counters();
}

}  // namespace qor_console
