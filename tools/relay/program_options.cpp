/*
 * Turns the relay's command line into a program_options value and holds the text of --help. The
 * arguments are walked once from left to right, and each is tried as --help, then as a plain
 * switch, then as a knob, and last as an option that takes the next argument as its value. The
 * first bad argument ends the walk with an exception, so a caller gets a whole result or none. A
 * rule that spans two options, that crashdumps- knobs need a crash dump folder, is checked only
 * after the walk.
 */
#include "tools/relay/program_options.h"

#include <tuple>

#include "base/exception.h"
#include "tools/relay/relay_knobs.h"

namespace standin {
namespace {

// A decimal number from 0 to `most`, digits only.
std::optional<int> parse_number(const std::string& text, int most) {
  // The length limit keeps std::stoi from throwing: nine digits give at most 999999999, which fits
  // a 32-bit int. Leading zeros count too, so "0000000005" with its ten digits is refused although
  // its value is 5. A sign or a space fails the digit test.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int value = std::stoi(text);
  // Too large a number looks the same to the caller as a malformed one, so the callers' messages
  // have to suit both.
  if (value > most) return std::nullopt;
  return value;
}

// Since this does not return, the code after a failed check may use an iterator or an optional
// without an else branch.
[[noreturn]] void refuse(const std::string& message) { throw vopa::exception(message); }

// Beyond this a relay of a thread per connection is not what to run.
constexpr int max_connections_limit = 100000;

}  // namespace

// An option with a single value may be repeated, and the last one wins. Further --listen
// addresses, --mux-answer-field lines, knobs and connection keys of different names add up
// instead.
program_options program_options::parse(const std::vector<std::string>& arguments) {
  program_options options;
  bool listened = false;
  // `at` stands on the flag at the start of each round. A branch that takes a value moves it on
  // with ++at, so that the loop's own step then passes the value.
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& flag = arguments[at];
    // Returns at once, so nothing after --help is looked at and the check after the loop is
    // skipped. "--help --bogus" gives the help, while "--bogus --help" is refused before --help is
    // reached.
    if (flag == "--help") {
      options.help = true;
      return options;
    }
    // Each name leads to the address of the field it turns on, so a new switch needs just an entry
    // here and its line in usage(). The pointers go into the local `options`, which is why the map
    // is not static.
    const std::map<std::string, bool*> switches = {
        {"--exit-on-stdin-eof", &options.exit_on_stdin_eof},
        {"--test-services", &options.test_services},
        {"--no-key-cs", &options.no_key_cs},
        {"--keys-on-plain-channel", &options.keys_on_plain_channel},
        {"--plain-frame-on-tls-channel", &options.plain_frame_on_tls_channel},
        {"--unsigned-programs", &options.unsigned_programs},
        {"--no-plugins-service", &options.no_plugins_service},
        {"--fault-translations-silent", &options.faults.translations_silent},
        {"--fault-plugins-error-after-all", &options.faults.plugins_error_after_all},
    };
    // A switch can only be turned on, so repeating it changes nothing.
    if (const auto found = switches.find(flag); found != switches.end()) {
      *found->second = true;
      continue;
    }
    // rfind with position 0 matches at the start only. It also guards substr(2), which would throw
    // for an argument shorter than two characters, such as "-" or an empty one. Knob names are
    // compared without their dashes.
    if (flag.rfind("--", 0) == 0 && is_knob(flag.substr(2))) {
      const std::string name = flag.substr(2);
      if (!is_switch_knob(name) && at + 1 == arguments.size()) refuse(flag + " needs a value");
      // Just one side of the conditional is evaluated, so ++at runs only for a knob with a value.
      // After a switch knob the next argument is still read as a flag.
      const std::string value = is_switch_knob(name) ? "1" : arguments[++at];
      // check_knob gives back the message to show, and an empty one means that the value is
      // accepted.
      if (const std::string wrong = check_knob(name, value); !wrong.empty()) refuse(wrong);
      options.knobs.emplace_back(name, value);
      continue;
    }
    // Unknown names are refused before a value is looked for, so a mistyped flag at the end is
    // reported as unknown and not as lacking a value. A name has to be in this list as well as in
    // the chain below: one that is only here would fall into the last else and be stored as the
    // lifetime.
    if (flag != "--listen" && flag != "--state-dir" && flag != "--make-state" &&
        flag != "--idle-exit" && flag != "--max-lifetime" && flag != "--mux-answer" &&
        flag != "--grid-name" && flag != "--connection-key" && flag != "--qorrpc-answer" &&
        flag != "--plugins" && flag != "--plugins-answer" && flag != "--mux-answer-streams" &&
        flag != "--mux-answer-field" && flag != "--crashdumps" && flag != "--rq-keep-ms" &&
        flag != "--users" && flag != "--programs" && flag != "--fault-translations-size" &&
        flag != "--fault-translations-channel-error" && flag != "--fault-plugins-overrun" &&
        flag != "--fault-plugins-file-name" && flag != "--max-connections" &&
        flag != "--head-deadline-ms")
      refuse("unknown argument: " + flag);
    if (at + 1 == arguments.size()) refuse(flag + " needs a value");
    // The value is taken whatever it looks like: "--grid-name --help" sets the grid name to
    // "--help". `flag` still refers to the earlier element, so the messages below name the option.
    const std::string& value = arguments[++at];
    if (flag == "--mux-answer") {
      const std::map<std::string, mux_answer_kind> kinds = {
          {"accept", mux_answer_kind::accept},
          {"redirect", mux_answer_kind::redirect},
          {"no-protocol", mux_answer_kind::no_protocol},
          {"bad-connection-data", mux_answer_kind::bad_connection_data},
          {"silence", mux_answer_kind::silence},
          {"server-error", mux_answer_kind::server_error}};
      const auto kind = kinds.find(value);
      // The match is exact, so an empty value or another letter case is refused too.
      if (kind == kinds.end()) refuse("--mux-answer does not know " + value);
      options.mux_answer = kind->second;
    } else if (flag == "--qorrpc-answer") {
      const std::map<std::string, qorrpc_answer> kinds = {
          {"plain", qorrpc_answer::plain},
          {"ok-line", qorrpc_answer::ok_line},
          {"split-length", qorrpc_answer::split_length},
          {"negative-length", qorrpc_answer::negative_length},
          {"no-line-feed", qorrpc_answer::no_line_feed}};
      const auto kind = kinds.find(value);
      if (kind == kinds.end()) refuse("--qorrpc-answer does not know " + value);
      options.qorrpc = kind->second;
    } else if (flag == "--plugins-answer") {
      // These words choose one answer for the whole service. The finer kinds of download_knob,
      // such as flip or rate, are not among them.
      const std::map<std::string, plugins_answer> kinds = {
          {"plain", plugins_answer::plain},
          {"overrun", plugins_answer::overrun},
          {"short-complete", plugins_answer::short_complete},
          {"stall", plugins_answer::stall},
          {"broken", plugins_answer::broken},
          {"stale-after-cancel", plugins_answer::stale_after_cancel}};
      const auto kind = kinds.find(value);
      if (kind == kinds.end()) refuse("--plugins-answer does not know " + value);
      options.plugins_kind = kind->second;
    } else if (flag == "--plugins") {
      if (value.empty()) refuse("--plugins needs a folder");
      options.plugins = value;
    } else if (flag == "--programs") {
      if (value.empty()) refuse("--programs needs a folder");
      options.programs = value;
    } else if (flag == "--fault-translations-size") {
      // The minus is split off because parse_number takes digits only. "-5" is parsed as "5" and
      // stored as -5; a lone "-" leaves an empty text, which is refused.
      const bool fewer = !value.empty() && value[0] == '-';
      const std::optional<int> number = parse_number(fewer ? value.substr(1) : value, 100000000);
      if (!number) refuse(flag + " takes a number of bytes, negative for fewer");
      options.faults.translations_size_error = fewer ? -static_cast<long long>(*number) : *number;
    } else if (flag == "--fault-plugins-overrun") {
      const std::optional<int> number = parse_number(value, 100000000);
      // The optional is tested before it is read, so a text that did not parse never reaches
      // *number. Zero parses well and therefore needs a test of its own.
      if (!number || *number == 0) refuse(flag + " takes a number of bytes from 1");
      options.faults.plugins_overrun = static_cast<unsigned long long>(*number);
    } else if (flag == "--fault-translations-channel-error" || flag == "--fault-plugins-file-name") {
      if (value.empty()) refuse(flag + " needs a text");
      (flag == "--fault-plugins-file-name" ? options.faults.plugins_first_file_name
                                           : options.faults.translations_channel_error) = value;
    } else if (flag == "--crashdumps") {
      // An empty folder must not get through, because an empty `crashdumps` means "not given" in
      // the check after the loop.
      if (value.empty()) refuse("--crashdumps needs a folder");
      options.crashdumps = value;
    } else if (flag == "--mux-answer-streams" || flag == "--rq-keep-ms") {
      // Zero is accepted for both. rq_keep_ms is an optional, so 0 stays distinct from "not
      // given"; mux_answer_streams has 0 as its default, so giving 0 equals leaving the option
      // out.
      const std::optional<int> number = parse_number(value, 100000000);
      if (!number) refuse(flag + " takes a number");
      if (flag == "--rq-keep-ms")
        options.rq_keep_ms = number;
      else
        options.mux_answer_streams = *number;
    } else if (flag == "--max-connections") {
      // "100000" passes, "100001" comes back empty from parse_number, and "0" is caught by the
      // second test.
      const std::optional<int> number = parse_number(value, max_connections_limit);
      if (!number || *number == 0)
        refuse("--max-connections takes a number from 1 to " + std::to_string(max_connections_limit));
      options.max_connections = *number;
    } else if (flag == "--head-deadline-ms") {
      const std::optional<int> number = parse_number(value, 100000000);
      if (!number || *number == 0) refuse("--head-deadline-ms takes a number of ms from 1");
      options.head_deadline_ms = number;
    } else if (flag == "--mux-answer-field") {
      // The first equals sign splits, so "A=b=c" gives the name "A" and the value "b=c". Without
      // one, `equals` is npos and `name` is the whole text, which the next check refuses.
      const std::size_t equals = value.find('=');
      const std::string name = value.substr(0, equals);
      // The pair becomes one header line. A colon or blank in the name would shift where the name
      // ends, and a line break in either part would begin another line. The value may hold blanks
      // or be empty.
      if (equals == std::string::npos || name.empty() ||
          name.find_first_of(": \t\r\n") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos)
        refuse("--mux-answer-field takes NAME=VALUE on one line");
      // Appended with its own CRLF, so repeated fields keep their order, the same name twice
      // included. "Public-Ip=x" adds "Public-Ip: x" and a line end.
      options.mux_answer_fields += name + ": " + value.substr(equals + 1) + "\r\n";
    } else if (flag == "--users") {
      if (value.empty()) refuse("--users needs a file");
      options.users = value;
    } else if (flag == "--grid-name") {
      // An empty name is stored as a set optional, which differs from the option not being given.
      options.grid_name = value;
    } else if (flag == "--connection-key") {
      const std::size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0) refuse("--connection-key takes NAME=VALUE");
      // Stored by name, so a repeated name replaces the earlier value. "k=a=b" stores "a=b" under
      // "k", and "k=" stores an empty value.
      options.connection_keys[value.substr(0, equals)] = value.substr(equals + 1);
    } else if (flag == "--listen") {
      const std::optional<listen_address> address = parse_listen_address(value);
      if (!address)
        refuse("--listen takes ADDRESS:PORT in 127.0.0.0/8; the relay listens on loopback only, "
               "not on " + value);
      // host and port have defaults and cannot show whether an address was given, so `listened`
      // tells the first --listen, which replaces them, from the further ones, which are added to
      // more_listen.
      if (listened)
        options.more_listen.push_back(*address);
      else
        std::tie(options.host, options.port) = std::tie(address->host, address->port);
      listened = true;
    } else if (flag == "--state-dir" || flag == "--make-state") {
      // The conditional below yields the field itself and not a copy, so the assignment writes
      // into `options`.
      if (value.empty()) refuse(flag + " needs a folder");
      (flag == "--state-dir" ? options.state_dir : options.make_state) = value;
    } else {
      // Only --idle-exit and --max-lifetime are left here. Zero is refused, so running without
      // such a limit is expressed by leaving the option out, which keeps its optional empty.
      const std::optional<int> seconds = parse_number(value, 100000000);
      if (!seconds || *seconds == 0) refuse(flag + " takes a number of seconds from 1");
      (flag == "--idle-exit" ? options.idle_exit_seconds : options.max_lifetime_seconds) = seconds;
    }
  }
  // Checked after the loop so that the order of arguments does not matter: a crashdumps- knob may
  // come before --crashdumps. Knob names are kept without dashes, so the message puts them back.
  for (const auto& [name, value] : options.knobs)
    if (name.rfind("crashdumps-", 0) == 0 && options.crashdumps.empty())
      refuse("--" + name + " needs --crashdumps");
  return options;
}

// The text is a raw literal with no tie to the tables and defaults in the code. The option names,
// the accepted words and defaults such as the 1024 connections are repeated here by hand and must
// be changed together with them.
std::string program_options::usage() {
  return R"(usage: qortesna-relay [OPTION]...
The relay stand-in on loopback: it tells TLS, the WebSocket and GET/POST
tunnels, MUXV2 and RQ streams and raw streams apart by their first bytes.
Standard output: "listening ADDRESS:PORT" per listener, then one JSON event
a line; standard input: its commands (tools/relay/relay_command.h).

  --listen ADDRESS:PORT    where to listen (0 picks a port; 127.0.0.1:0 when
                           not given). Loopback only (127.0.0.0/8).
                           Repeatable: a further one with port 0 takes the
                           first's port.
  --state-dir DIR          the CA and leaf (made when missing); without it
                           there is no TLS. With it, "MUXV2 " streams are the
                           relay's multiplexed connections, serving "QORRPC"
                           and "WEBAPI2".
  --max-connections N      connections served at once (1024 when not given);
                           further ones are answered "503 Service
                           Unavailable" and closed, which a client reports as
                           "the relay is full". Each connection is served by
                           a thread of its own: it reserves the address
                           space of a thread's stack (ulimit -s, 8 MiB
                           mostly), holds about 120 KiB of memory as one end
                           of a session (more while it moves data) and three
                           file descriptors (the relay raises its descriptor
                           limit to match, or does not start). A session
                           takes two connections, one for each end.
  --head-deadline-ms MS    how long a connection may take to show what it
                           carries, its TLS handshakes and its request head
                           included (10000 when not given).
  --test-services          serves the test services on those connections.
  --users FILE             only the users of FILE ("user:password" lines) may
                           log in; without it any user and password will do.
  --plugins DIR            serves "PLUGINS" downloads from the files of DIR,
                           lists its "*.plugin" packages as the plug-in list
                           of control call 29 and on "PLUGINS_LIST", and
                           serves them on "PLUGINS2".
  --programs DIR           "PROGRAMS_LIST", "PROGRAMS" and "TRANSLATIONS"
                           offer DIR's "program" and "translations"; with
                           --state-dir a program asked for in signed parts is
                           signed with the state's program signing key.
  --unsigned-programs      the program goes out as the plain file even when
                           signed parts are asked for.
  --crashdumps DIR         serves "CRASHDUMPS", storing files into DIR.
  --rq-keep-ms MS          how long an RQ stream waits for its client (60000
                           when not given).
  --make-state DIR         makes (or keeps) the state in DIR, the program
                           signing key included, and exits.
  --exit-on-stdin-eof      exits when standard input ends.
  --idle-exit S            exits after S seconds without any connection.
  --max-lifetime S         exits S seconds after the start.
  --help                   prints this text and exits.

Knobs for a client's tests:
  --mux-answer KIND        accept (the default), redirect, no-protocol,
                           bad-connection-data, silence or server-error.
  --mux-answer-streams N   only the first N MUXV2 streams get that answer.
  --mux-answer-field N=V   the field "N: V" in every MUXV2 answer
                           (repeatable), as Service-Address or Public-Ip.
  --grid-name NAME         the grid_name of "Connection-Data".
  --no-key-cs              no key_cs in "Connection-Data".
  --connection-key N=V     a connection key handed out (repeatable).
  --keys-on-plain-channel  the keys also go out on plain channel 0.
  --plain-frame-on-tls-channel  a plain frame on each TLS channel opened.
  --qorrpc-answer KIND     how "QORRPC" writes replies: plain (the default),
                           ok-line, split-length, negative-length or
                           no-line-feed.
  --plugins-answer KIND    how "PLUGINS" streams files: plain (the default),
                           overrun, short-complete, stall, broken or
                           stale-after-cancel.
  --no-plugins-service     the plug-in list is answered, but no "PLUGINS"
                           service serves its files.
  --fault-translations-size N   "TRANSLATIONS" announces N bytes more than it
                           sends (N may be negative: fewer).
  --fault-translations-channel-error TEXT  "TRANSLATIONS" answers a download
                           by failing its channel with TEXT.
  --fault-translations-silent   "TRANSLATIONS" never answers a download.
  --fault-plugins-overrun N     "PLUGINS2" sends N bytes more than the file
                           has.
  --fault-plugins-error-after-all  "PLUGINS2" ends a whole download with
                           "error" instead of "complete".
  --fault-plugins-file-name NAME   "PLUGINS_LIST" lists its first file under
                           NAME.
  --KNOB [VALUE]           a knob that "set KNOB VALUE" also changes on
                           standard input (tools/relay/relay_knobs.h):
                           rq-cut-after N, rq-refuse-resume, rq-state-too-high,
                           rq-server KIND, rq-first-answer STATUS,
                           crashdumps-decline NAME, crashdumps-answer KIND,
                           webapi-delay MS, webapi-reorder N, webapi-reply-id
                           KIND, webapi-no-reply, webapi-break,
                           session-close-delay MS.

Exit codes: 0 after "quit", SIGTERM, SIGINT, the end of standard input when
asked, the idle time or the lifetime; 2 for a bad command line; 1 when it
cannot start.
)";
}

}  // namespace standin
