// qortesna-relay: the relay stand-in as a program on loopback, for running
// the client against and for tests that need it as a process. Its command
// line: qortesna-relay --help (program_options.cpp). Standard output: first the line
// "listening ADDRESS:PORT" for each listener, the first one first, then one
// JSON event a line (relay_event.h). Standard input: the commands of
// relay_command.h ("drop", "inject", "pause", "resume", "cut", "one-byte-frames",
// "push", "pair", "set", "fail", "hang", "redirect", "cmd", "msg",
// "web-session", "catalogue", "plugins", "quit").
// It ends on "quit", SIGTERM or SIGINT, at the end of standard input when
// asked, after its idle time or at its lifetime, closing every connection,
// with exit code 0; 2 for a bad command line, 1 when it cannot start.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "tools/relay/control_hooks.h"
#include "tools/relay/crashdump_store.h"
#include "tools/relay/descriptor_limit.h"
#include "tools/relay/program_options.h"
#include "tools/relay/relay_command.h"
#include "tools/relay/relay_knobs.h"
#include "tools/relay/relay_standin.h"
#include "tools/relay/relay_state.h"
#include "tools/relay/relay_timer.h"
#include "tools/relay/results_intake.h"
#include "tools/relay/plugin_catalogue.h"
#include "tools/relay/plugins_service.h"
#include "tools/relay/qormsg_hub.h"
#include "tools/relay/qorrpc_service.h"
#include "tools/relay/relay_sessions.h"
#include "tools/relay/server_calls.h"
#include "tools/relay/session_ends.h"
#include "tools/relay/session_pushes.h"
#include "tools/relay/test_services.h"
#include "tools/relay/webapi_service.h"
#include "tools/relay/webapi_sessions.h"
#include "tools/relay/upgrade_services.h"

namespace {

using clock_type = std::chrono::steady_clock;
using standin::relay_event;

// Longest command line taken; the rest of a longer one is skipped.
constexpr std::size_t max_command = 4096;
// How often the idle time is checked.
constexpr std::chrono::milliseconds tick{100};

// Writes whole lines to standard output, one at a time, each flushed.
// Events that happen before the listening line wait for it, so that line
// always comes first.
class line_printer {
 public:
  void listening(const std::vector<standin::listen_address>& listeners) {
    std::lock_guard<std::mutex> hold(m_mutex);
    for (const standin::listen_address& each : listeners) write("listening " + each.text());
    m_started = true;
    for (const std::string& line : m_waiting) write(line);
    m_waiting.clear();
  }
  void event(const relay_event& event) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_started)
      write(event.json());
    else
      m_waiting.push_back(event.json());
  }

 private:
  static void write(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  std::mutex m_mutex;
  bool m_started = false;
  std::vector<std::string> m_waiting;
};

relay_event error_event(const std::string& message) {
  return relay_event{"error", 0, {{"message", message}}};
}

// Bytes for "inject ... random": a fixed sequence for each count of
// injections so far, so that a failing run can be repeated.
std::string random_bytes(std::uint64_t count) {
  static std::uint32_t injections = 0;
  std::mt19937 generator(++injections);
  std::string bytes(static_cast<std::size_t>(count), '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

// Standard input split into lines; a line too long to be a command comes
// as none.
class command_reader {
 public:
  // Reads what is there; false at the end of the input.
  bool read(std::vector<std::optional<std::string>>& lines) {
    char chunk[4096];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    if (got == 0) {
      // A last line without its newline still counts.
      if (!m_line.empty() && !m_skipping) lines.push_back(std::exchange(m_line, std::string()));
      return false;
    }
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] == '\n') {
        if (!m_skipping) lines.push_back(m_line);
        m_line.clear();
        m_skipping = false;
      } else if (m_line.size() < max_command) {
        m_line += chunk[i];
      } else if (!m_skipping) {
        m_skipping = true;
        m_line.clear();
        lines.push_back(std::nullopt);
      }
    }
    return true;
  }

 private:
  std::string m_line;
  bool m_skipping = false;  // the rest of a line that is too long
};

// A "web-session" line on the table; what went wrong, empty when done.
std::string apply_web_session(const standin::relay_command& command, standin::webapi_sessions& table) {
  if (command.form == "add") {
    table.put(command.name, command.error_code, command.text);
  } else if (command.form == "remove") {
    if (!table.remove(command.name)) return "no web session " + command.name;
  } else if (command.form == "status") {
    if (!table.set_status(command.name, command.error_code)) return "no web session " + command.name;
  } else if (command.form == "error") {
    table.set_list_error(command.text);
  } else {
    table.set_list_error(std::nullopt);
  }
  return "";
}

// A "catalogue" line on the plug-in list; what went wrong, empty when done.
std::string apply_catalogue(const standin::relay_command& command,
                            standin::plugin_catalogue& catalogue) {
  if (command.form == "add")
    return catalogue.add_entry(command.name) ? ""
                                             : "catalogue entry " + command.name + " is there already";
  const std::optional<std::string> value =
      command.form == "set" ? std::optional<std::string>(command.value) : std::nullopt;
  return catalogue.set_field(command.name, command.key, value) ? ""
                                                               : "no catalogue entry " + command.name;
}

int run(const standin::program_options& options) {
  if (!options.make_state.empty()) {
    standin::load_or_make_state(options.make_state);
    standin::load_or_make_program_signing_key(options.make_state);
    return 0;
  }
  // Stop signals come through a descriptor; a closed output must not kill.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);  // before any thread starts
  ::signal(SIGPIPE, SIG_IGN);
  const int signal_fd = ::signalfd(-1, &stops, SFD_CLOEXEC);
  if (signal_fd < 0) throw vopa::exception::system_error("qortesna-relay", "signalfd");

  standin::relay_sessions::settings session_settings;
  if (!options.users.empty()) session_settings.users = standin::relay_users::load(options.users);
  if (options.grid_name) session_settings.grid = *options.grid_name;

  line_printer printer;
  standin::qormsg_hub messages;
  // Before the sessions, which feed it.
  standin::webapi_sessions web_sessions;
  session_settings.on_created = [&web_sessions](const standin::session_identity& made) {
    web_sessions.add_made(made.code);
  };
  standin::relay_sessions sessions(session_settings);
  standin::control_hooks hooks;
  standin::server_calls calls;
  // After the sessions, whose connections its tasks close.
  standin::thread_timer timer;
  standin::session_ends ends(sessions, calls, timer);
  standin::results_intake results(sessions);
  standin::webapi_service webapi(&web_sessions);
  // The plug-in list of call 29 (empty without a folder, unless entries are
  // added), and the downloads of its files.
  standin::plugin_catalogue catalogue(options.plugins);
  std::optional<standin::plugin_downloads> downloads;
  if (!options.plugins.empty()) downloads.emplace(catalogue, options.plugins_kind, &timer);
  std::optional<standin::crashdump_store> crashdumps;
  if (!options.crashdumps.empty()) crashdumps.emplace(options.crashdumps);
  standin::relay_standin_options relay_options;
  relay_options.host = options.host;
  relay_options.port = options.port;
  relay_options.more_listeners = options.more_listen;
  relay_options.max_connections = options.max_connections;
  if (options.head_deadline_ms)
    relay_options.head_deadline = std::chrono::milliseconds(*options.head_deadline_ms);
  standin::ensure_descriptor_limit(standin::descriptors_needed(options.max_connections));
  if (options.rq_keep_ms) relay_options.rq.keep = std::chrono::milliseconds(*options.rq_keep_ms);
  if (!options.state_dir.empty()) {
    relay_options.credentials = standin::load_or_make_state(options.state_dir);
    standin::mux_settings& mux = relay_options.mux.emplace();
    if (options.test_services) mux.services = standin::test_services();
    standin::add_qorrpc_service(mux.services, sessions, options.qorrpc,
                                {&hooks, &calls, &ends, &results, &catalogue});
    messages.add_to(mux.services, &results);
    sessions.add_to(mux.services);
    if (downloads && !options.no_plugins_service) downloads->add_to(mux.services);
    if (crashdumps) crashdumps->add_to(mux.services);
    webapi.add_to(mux.services);
    standin::upgrade_faults faults = options.faults;
    if (!options.programs.empty() && !options.unsigned_programs)
      faults.signing_key_pem = standin::load_or_make_program_signing_key(options.state_dir);
    standin::add_upgrade_services(mux.services, options.plugins, options.programs, faults);
    mux.answer = options.mux_answer;
    mux.answer_streams = options.mux_answer_streams;
    mux.extra_answer_fields = options.mux_answer_fields;
    if (options.grid_name) mux.grid.grid_name = *options.grid_name;
    mux.no_key_cs = options.no_key_cs;
    mux.connection_keys = options.connection_keys;
    mux.keys_on_plain_channel = options.keys_on_plain_channel;
    mux.plain_frame_on_tls_channel = options.plain_frame_on_tls_channel;
  }
  relay_options.events = [&printer](const relay_event& event) { printer.event(event); };
  relay_options.keep_requests = false;
  standin::relay_standin relay(relay_options);
  const standin::knob_targets knobs{&relay.rq(), crashdumps ? &*crashdumps : nullptr, &webapi,
                                    &ends};
  for (const auto& [name, value] : options.knobs)
    if (const std::string wrong = standin::apply_knob(knobs, name, value); !wrong.empty())
      throw vopa::exception(wrong);
  printer.listening(relay.listeners());

  const clock_type::time_point started = clock_type::now();
  clock_type::time_point busy = started;  // the last time a connection was open or new
  int accepted = 0;
  command_reader reader;
  bool input_open = true;
  for (;;) {
    const clock_type::time_point now = clock_type::now();
    if (options.max_lifetime_seconds &&
        now - started >= std::chrono::seconds(*options.max_lifetime_seconds))
      break;
    if (relay.open_connections() > 0 || relay.accepted_connections() != accepted) {
      accepted = relay.accepted_connections();
      busy = now;
    }
    if (options.idle_exit_seconds && now - busy >= std::chrono::seconds(*options.idle_exit_seconds))
      break;

    pollfd entries[2] = {{signal_fd, POLLIN, 0}, {input_open ? STDIN_FILENO : -1, POLLIN, 0}};
    if (::poll(entries, 2, static_cast<int>(tick.count())) < 0 && errno != EINTR)
      throw vopa::exception::system_error("qortesna-relay", "poll");
    if (entries[0].revents != 0) break;
    if (entries[1].revents == 0) continue;
    std::vector<std::optional<std::string>> lines;
    input_open = reader.read(lines);
    bool quit = false;
    for (const std::optional<std::string>& line : lines) {
      if (!line) {
        printer.event(error_event("command too long"));
        continue;
      }
      const standin::relay_command command = standin::relay_command::parse(*line);
      switch (command.what) {
        case standin::relay_command::kind::none:
          break;
        case standin::relay_command::kind::quit:
          quit = true;
          break;
        case standin::relay_command::kind::push:
          if (!messages.push(command.connection, command.name))
            printer.event(error_event("no QORMSG channel on " + std::to_string(command.connection)));
          break;
        case standin::relay_command::kind::pair:
          if (!sessions.pair({command.connection, command.channel},
                             {command.peer_connection, command.peer_channel}))
            printer.event(error_event("cannot pair those channels"));
          break;
        case standin::relay_command::kind::set:
          if (const std::string wrong = standin::apply_knob(knobs, command.name, command.value);
              !wrong.empty())
            printer.event(error_event(wrong));
          break;
        case standin::relay_command::kind::fail:
          hooks.fail(command.call, command.error_code, command.value);
          break;
        case standin::relay_command::kind::hang:
          hooks.hang(command.call);
          break;
        case standin::relay_command::kind::redirect:
          hooks.redirect(command.code, command.name, command.times);
          break;
        case standin::relay_command::kind::server_command:
        case standin::relay_command::kind::named_message:
          if (const std::string wrong = standin::push_to_session(command, sessions, calls, messages);
              !wrong.empty())
            printer.event(error_event(wrong));
          break;
        case standin::relay_command::kind::web_session:
          if (const std::string wrong = apply_web_session(command, web_sessions); !wrong.empty())
            printer.event(error_event(wrong));
          break;
        case standin::relay_command::kind::catalogue:
          if (const std::string wrong = apply_catalogue(command, catalogue); !wrong.empty())
            printer.event(error_event(wrong));
          break;
        case standin::relay_command::kind::plugins:
          if (!downloads)
            printer.event(error_event("no PLUGINS service"));
          else if (!downloads->set_knob(command.name, command.knob))
            printer.event(error_event("cannot set that knob"));
          break;
        case standin::relay_command::kind::drop:
          if (!relay.drop(command.connection))
            printer.event(error_event("no open connection " + std::to_string(command.connection)));
          break;
        case standin::relay_command::kind::inject: {
          const bool done = command.form == "random"
                                ? sessions.inject(command.code, command.role, random_bytes(command.bytes))
                                : sessions.truncate_next(command.code, command.role, command.bytes);
          if (!done)
            printer.event(error_event("no paired " + std::string(standin::role_name(command.role)) +
                                      " channel in session " + command.code));
          break;
        }
        case standin::relay_command::kind::drop_side:
        case standin::relay_command::kind::pause:
        case standin::relay_command::kind::resume: {
          const bool done =
              command.what == standin::relay_command::kind::drop_side
                  ? sessions.drop(command.code, command.role)
                  : sessions.set_paused(command.code, command.role,
                                        command.what == standin::relay_command::kind::pause);
          if (!done)
            printer.event(error_event("no " + std::string(standin::role_name(command.role)) +
                                      " connection in session " + command.code));
          break;
        }
        case standin::relay_command::kind::cut:
        case standin::relay_command::kind::one_byte_frames: {
          const bool done = command.what == standin::relay_command::kind::cut
                                ? sessions.cut(command.connection, command.bytes)
                                : sessions.set_one_byte_frames(command.connection, command.on);
          if (!done)
            printer.event(
                error_event("no session services on " + std::to_string(command.connection)));
          break;
        }
        case standin::relay_command::kind::invalid:
          printer.event(error_event(command.error));
          break;
      }
    }
    if (quit || (!input_open && options.exit_on_stdin_eof)) break;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  standin::program_options options;
  try {
    options = standin::program_options::parse(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const vopa::exception& e) {
    std::fprintf(stderr, "qortesna-relay: %s\n", e.what());
    return 2;
  }
  if (options.help) {
    const std::string text = standin::program_options::usage();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  try {
    return run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qortesna-relay: %s\n", e.what());
    return 1;
  }
}
