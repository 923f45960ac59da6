#pragma once

#include "tools/relay/mux_service.h"

namespace standin {

class control_hooks;
class plugin_catalogue;
class relay_sessions;
class results_intake;
class server_calls;
class session_ends;

// How the "QORRPC" service writes its answers; all but `plain` are for
// tests of a client's packet reader.
enum class qorrpc_answer {
  plain,            // each reply one packet
  ok_line,          // a line "OK" before each reply
  split_length,     // each reply in two frames, cut inside its length line
  negative_length,  // the length line "-1" in place of each reply
  no_line_feed,     // 21 bytes without a line feed in place of each reply
};

// What the "QORRPC" service works with beside the sessions; each may be null
// (none) and must outlive the relay.
struct qorrpc_links {
  control_hooks* hooks = nullptr;   // faults armed for the next calls
  server_calls* calls = nullptr;    // the relay's own calls to the clients
  session_ends* ends = nullptr;     // what a close call (41) ends
  results_intake* results = nullptr;  // refusals of posted results
  const plugin_catalogue* catalogue = nullptr;  // the plug-in list (call 29)
};

// The relay's control RPC on "QORRPC": packets in the length-line framing
// (length_line_reader.h), each a line RPC message: a call is its number in
// decimal, a line feed and the payload; a reply is "result ", the call's
// number as sent, a line feed and the payload; "result 0" is the client's
// keep-alive, ignored like every other "result". The payloads are the
// control calls and their replies (control_calls.h), about the sessions'
// logins, sessions and roles. The relay calls the client only with the
// server commands of the links' `calls` (none: never), which registers each
// channel opened here; the client's results to them are ignored. A close
// call ends the connection's session through the links' `ends` once its
// reply is out. A packet it cannot read closes the channel with
// "channel-error". A call the hooks hang gets no reply; the client's later
// calls are answered as ever. Event for every call, answered or not: "rpc"
// with "no", the call's number, and "role", the role the connection holds
// after it ("desk", "client" or "none"); never an argument: they carry
// passwords and keys. The sessions must outlive the relay.
void add_qorrpc_service(mux_service_table& services, relay_sessions& sessions,
                        qorrpc_answer answer = qorrpc_answer::plain, qorrpc_links links = {});
// The same with sessions of its own, which the table's entry keeps: for a
// relay whose tests pair "QORT2" channels by hand, if at all.
void add_qorrpc_service(mux_service_table& services, qorrpc_answer answer = qorrpc_answer::plain);

}  // namespace standin
