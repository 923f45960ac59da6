#include "tools/relay/program_options.h"

#include "base/exception.h"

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

std::optional<int> parse_loopback_listen(const std::string& text) {
  const std::string host = "127.0.0.1:";
  if (text.rfind(host, 0) != 0) return std::nullopt;
  return parse_number(text.substr(host.size()), 65535);
}

program_options program_options::parse(const std::vector<std::string>& arguments) {
  program_options options;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& flag = arguments[at];
    if (flag == "--exit-on-stdin-eof" || flag == "--test-services") {
      (flag == "--test-services" ? options.test_services : options.exit_on_stdin_eof) = true;
      continue;
    }
    if (flag != "--listen" && flag != "--state-dir" && flag != "--make-state" &&
        flag != "--idle-exit" && flag != "--max-lifetime")
      refuse("unknown argument: " + flag);
    if (at + 1 == arguments.size()) refuse(flag + " needs a value");
    const std::string& value = arguments[++at];
    if (flag == "--listen") {
      const std::optional<int> port = parse_loopback_listen(value);
      if (!port)
        refuse("--listen takes 127.0.0.1:PORT; the relay listens on loopback only, not on " +
               value);
      options.port = *port;
    } else if (flag == "--state-dir" || flag == "--make-state") {
      if (value.empty()) refuse(flag + " needs a folder");
      (flag == "--state-dir" ? options.state_dir : options.make_state) = value;
    } else {
      const std::optional<int> seconds = parse_number(value, 100000000);
      if (!seconds || *seconds == 0) refuse(flag + " takes a number of seconds from 1");
      (flag == "--idle-exit" ? options.idle_exit_seconds : options.max_lifetime_seconds) = seconds;
    }
  }
  return options;
}

}  // namespace standin
