#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/relay/listen_address.h"
#include "tools/relay/mux_answer.h"
#include "tools/relay/plugins_service.h"
#include "tools/relay/qorrpc_service.h"
#include "tools/relay/upgrade_faults.h"

namespace standin {

// The command line of qortesna-relay; usage() is the text of --help, which
// tells every option.
struct program_options {
  // --help: the usage goes to standard output and nothing else is done.
  bool help = false;
  std::string host = "127.0.0.1";
  int port = 0;
  std::vector<listen_address> more_listen;
  std::string state_dir;
  std::string make_state;
  bool exit_on_stdin_eof = false;
  bool test_services = false;
  mux_answer_kind mux_answer = mux_answer_kind::accept;
  int mux_answer_streams = 0;
  std::string mux_answer_fields;  // each "NAME: VALUE" and CRLF
  std::optional<std::string> grid_name;
  bool no_key_cs = false;
  std::map<std::string, std::string> connection_keys;
  bool keys_on_plain_channel = false;
  bool plain_frame_on_tls_channel = false;
  qorrpc_answer qorrpc = qorrpc_answer::plain;
  std::string users;
  std::string plugins;
  plugins_answer plugins_kind = plugins_answer::plain;
  // The catalogue of --plugins is answered, but no "PLUGINS" service serves
  // its files: a relay that lists plug-ins it cannot send.
  bool no_plugins_service = false;
  std::string programs;
  bool unsigned_programs = false;
  // The faults asked for; the signing key is not the command line's.
  upgrade_faults faults;
  std::string crashdumps;
  std::optional<int> rq_keep_ms;
  // Knobs by name and value, in the order given (switches as "1").
  std::vector<std::pair<std::string, std::string>> knobs;
  std::optional<int> idle_exit_seconds;
  std::optional<int> max_lifetime_seconds;
  int max_connections = 1024;
  std::optional<int> head_deadline_ms;

  // Throws vopa::exception with a message for the user when the arguments
  // (without the program name) are not a valid command line.
  static program_options parse(const std::vector<std::string>& arguments);
  // The text of --help.
  static std::string usage();
};

}  // namespace standin
