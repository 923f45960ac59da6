#pragma once

#include <optional>
#include <string>
#include <vector>

namespace standin {

// The command line of qortesna-relay:
//   --listen 127.0.0.1:PORT  the port (0 picks one; 0 when not given).
//                            Loopback only: any other address is refused.
//   --state-dir DIR          the CA and leaf (relay_state.h); without it the
//                            relay has no TLS. With it, "MUXV2 " streams are
//                            the relay's multiplexed connections.
//   --test-services          serves the test services (test_services.h) on
//                            those connections.
//   --make-state DIR         makes (or keeps) the state in DIR and exits.
//   --exit-on-stdin-eof      exits when standard input ends.
//   --idle-exit S            exits after S seconds without any connection.
//   --max-lifetime S         exits S seconds after the start.
struct program_options {
  int port = 0;
  std::string state_dir;
  std::string make_state;
  bool exit_on_stdin_eof = false;
  bool test_services = false;
  std::optional<int> idle_exit_seconds;
  std::optional<int> max_lifetime_seconds;

  // Throws vopa::exception with a message for the user when the arguments
  // (without the program name) are not a valid command line.
  static program_options parse(const std::vector<std::string>& arguments);
};

// The port of "127.0.0.1:PORT"; none for any other text.
std::optional<int> parse_loopback_listen(const std::string& text);

}  // namespace standin
