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

// The command line of qortesna-relay:
//   --listen ADDRESS:PORT    where to listen (0 picks a port; 127.0.0.1:0
//                            when not given). Loopback only (127.0.0.0/8):
//                            any other address is refused. Repeatable: a
//                            further one with port 0 takes the first's port.
//   --state-dir DIR          the CA and leaf (relay_state.h); without it the
//                            relay has no TLS. With it, "MUXV2 " streams are
//                            the relay's multiplexed connections, serving
//                            "QORRPC" and "WEBAPI2".
//   --test-services          serves the test services (test_services.h) on
//                            those connections.
//   Knobs of those connections for a client's tests (mux_session.h):
//   --mux-answer KIND        accept (the default), redirect, no-protocol,
//                            bad-connection-data, silence or server-error.
//   --mux-answer-streams N   only the first N MUXV2 streams get that answer.
//   --mux-answer-field N=V   the field "N: V" in every MUXV2 answer
//                            (repeatable), as Service-Address or Public-Ip.
//   --grid-name NAME         the grid_name of "Connection-Data".
//   --no-key-cs              no key_cs in "Connection-Data".
//   --connection-key N=V     a connection key handed out (repeatable).
//   --keys-on-plain-channel  the keys also go out on plain channel 0.
//   --plain-frame-on-tls-channel  a plain frame on each TLS channel opened.
//   --qorrpc-answer KIND     how "QORRPC" writes replies (qorrpc_service.h):
//                            plain (the default), ok-line, split-length,
//                            negative-length or no-line-feed.
//   --users FILE             only the users of FILE may log in, with their
//                            passwords (relay_users.h); without it any user
//                            and password will do.
//   --plugins DIR            serves "PLUGINS" downloads from the files of DIR,
//                            lists its "*.plugin" packages as the plug-in
//                            list of control call 29 (plugin_catalogue.h),
//                            and lists and serves them on "PLUGINS_LIST" and
//                            "PLUGINS2" (upgrade_services.h).
//   --plugins-answer KIND    how it streams them (plugins_service.h): plain
//                            (the default), overrun, short-complete, stall,
//                            broken or stale-after-cancel.
//   --programs DIR           "PROGRAMS_LIST", "PROGRAMS" and "TRANSLATIONS"
//                            offer DIR's "program" and "translations"
//                            (programs_service.h); without it, nothing.
//                            With --state-dir a program asked for in signed
//                            parts is signed with the state's program
//                            signing key (relay_state.h).
//   --unsigned-programs      the program goes out as the plain file even
//                            when signed parts are asked for.
//   Faults of the update services for a client's tests (upgrade_faults.h):
//   --fault-translations-size N   "TRANSLATIONS" announces N bytes more than
//                            it sends (N may be negative: fewer).
//   --fault-translations-channel-error TEXT  "TRANSLATIONS" answers a
//                            download by failing its channel with TEXT.
//   --fault-translations-silent   "TRANSLATIONS" never answers a download.
//   --fault-plugins-overrun N     "PLUGINS2" sends N bytes more than the
//                            file has.
//   --fault-plugins-error-after-all  "PLUGINS2" ends a whole download with
//                            "error" instead of "complete".
//   --fault-plugins-file-name NAME   "PLUGINS_LIST" lists its first file
//                            under NAME.
//   --crashdumps DIR         serves "CRASHDUMPS", storing files into DIR
//                            (crashdump_store.h).
//   --rq-keep-ms MS          how long an RQ stream waits for its client
//                            (rq_settings.h; 60000 when not given).
//   --KNOB [VALUE]           a knob of relay_knobs.h (rq-cut-after N, ...).
//   --make-state DIR         makes (or keeps) the state in DIR, the program
//                            signing key included, and exits.
//   --exit-on-stdin-eof      exits when standard input ends.
//   --idle-exit S            exits after S seconds without any connection.
//   --max-lifetime S         exits S seconds after the start.
struct program_options {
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

  // Throws vopa::exception with a message for the user when the arguments
  // (without the program name) are not a valid command line.
  static program_options parse(const std::vector<std::string>& arguments);
};

}  // namespace standin
