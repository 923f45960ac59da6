#include "tools/relay/program_options.h"

#include <tuple>

#include "base/exception.h"
#include "tools/relay/relay_knobs.h"

namespace standin {
namespace {

// A decimal number from 0 to `most`, digits only.
std::optional<int> parse_number(const std::string& text, int most) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int value = std::stoi(text);
  if (value > most) return std::nullopt;
  return value;
}

[[noreturn]] void refuse(const std::string& message) { throw vopa::exception(message); }

}  // namespace

program_options program_options::parse(const std::vector<std::string>& arguments) {
  program_options options;
  bool listened = false;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& flag = arguments[at];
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
    if (const auto found = switches.find(flag); found != switches.end()) {
      *found->second = true;
      continue;
    }
    if (flag.rfind("--", 0) == 0 && is_knob(flag.substr(2))) {
      const std::string name = flag.substr(2);
      if (!is_switch_knob(name) && at + 1 == arguments.size()) refuse(flag + " needs a value");
      const std::string value = is_switch_knob(name) ? "1" : arguments[++at];
      if (const std::string wrong = check_knob(name, value); !wrong.empty()) refuse(wrong);
      options.knobs.emplace_back(name, value);
      continue;
    }
    if (flag != "--listen" && flag != "--state-dir" && flag != "--make-state" &&
        flag != "--idle-exit" && flag != "--max-lifetime" && flag != "--mux-answer" &&
        flag != "--grid-name" && flag != "--connection-key" && flag != "--qorrpc-answer" &&
        flag != "--plugins" && flag != "--plugins-answer" && flag != "--mux-answer-streams" &&
        flag != "--mux-answer-field" && flag != "--crashdumps" && flag != "--rq-keep-ms" &&
        flag != "--users" && flag != "--programs" && flag != "--fault-translations-size" &&
        flag != "--fault-translations-channel-error" && flag != "--fault-plugins-overrun" &&
        flag != "--fault-plugins-file-name")
      refuse("unknown argument: " + flag);
    if (at + 1 == arguments.size()) refuse(flag + " needs a value");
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
      const bool fewer = !value.empty() && value[0] == '-';
      const std::optional<int> number = parse_number(fewer ? value.substr(1) : value, 100000000);
      if (!number) refuse(flag + " takes a number of bytes, negative for fewer");
      options.faults.translations_size_error = fewer ? -static_cast<long long>(*number) : *number;
    } else if (flag == "--fault-plugins-overrun") {
      const std::optional<int> number = parse_number(value, 100000000);
      if (!number || *number == 0) refuse(flag + " takes a number of bytes from 1");
      options.faults.plugins_overrun = static_cast<unsigned long long>(*number);
    } else if (flag == "--fault-translations-channel-error" || flag == "--fault-plugins-file-name") {
      if (value.empty()) refuse(flag + " needs a text");
      (flag == "--fault-plugins-file-name" ? options.faults.plugins_first_file_name
                                           : options.faults.translations_channel_error) = value;
    } else if (flag == "--crashdumps") {
      if (value.empty()) refuse("--crashdumps needs a folder");
      options.crashdumps = value;
    } else if (flag == "--mux-answer-streams" || flag == "--rq-keep-ms") {
      const std::optional<int> number = parse_number(value, 100000000);
      if (!number) refuse(flag + " takes a number");
      if (flag == "--rq-keep-ms")
        options.rq_keep_ms = number;
      else
        options.mux_answer_streams = *number;
    } else if (flag == "--mux-answer-field") {
      const std::size_t equals = value.find('=');
      const std::string name = value.substr(0, equals);
      if (equals == std::string::npos || name.empty() ||
          name.find_first_of(": \t\r\n") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos)
        refuse("--mux-answer-field takes NAME=VALUE on one line");
      options.mux_answer_fields += name + ": " + value.substr(equals + 1) + "\r\n";
    } else if (flag == "--users") {
      if (value.empty()) refuse("--users needs a file");
      options.users = value;
    } else if (flag == "--grid-name") {
      options.grid_name = value;
    } else if (flag == "--connection-key") {
      const std::size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0) refuse("--connection-key takes NAME=VALUE");
      options.connection_keys[value.substr(0, equals)] = value.substr(equals + 1);
    } else if (flag == "--listen") {
      const std::optional<listen_address> address = parse_listen_address(value);
      if (!address)
        refuse("--listen takes ADDRESS:PORT in 127.0.0.0/8; the relay listens on loopback only, "
               "not on " + value);
      if (listened)
        options.more_listen.push_back(*address);
      else
        std::tie(options.host, options.port) = std::tie(address->host, address->port);
      listened = true;
    } else if (flag == "--state-dir" || flag == "--make-state") {
      if (value.empty()) refuse(flag + " needs a folder");
      (flag == "--state-dir" ? options.state_dir : options.make_state) = value;
    } else {
      const std::optional<int> seconds = parse_number(value, 100000000);
      if (!seconds || *seconds == 0) refuse(flag + " takes a number of seconds from 1");
      (flag == "--idle-exit" ? options.idle_exit_seconds : options.max_lifetime_seconds) = seconds;
    }
  }
  for (const auto& [name, value] : options.knobs)
    if (name.rfind("crashdumps-", 0) == 0 && options.crashdumps.empty())
      refuse("--" + name + " needs --crashdumps");
  return options;
}

}  // namespace standin
