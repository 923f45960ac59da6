#pragma once

#include "tools/relay/mux_service.h"

namespace standin {

// How the "QORRPC" service writes its answers; all but `plain` are for
// tests of a client's packet reader.
enum class qorrpc_answer {
  plain,            // each reply one packet
  ok_line,          // a line "OK" before each reply
  split_length,     // each reply in two frames, cut inside its length line
  negative_length,  // the length line "-1" in place of each reply
  no_line_feed,     // 21 bytes without a line feed in place of each reply
};

// The relay's control RPC on "QORRPC": packets in the length-line framing
// (length_line_reader.h), each a line RPC message: a call is its number in
// decimal, a line feed and the payload; a reply is "result ", the call's
// number as sent, a line feed and the payload; "result 0" is the client's
// keep-alive, ignored like every other "result". A call's payload is a
// vopa_packet with the call number pushed last (as a 64-bit integer); the
// relay answers call 10 (must the client log in?) with status 3 and the
// bool false, and every other call with status 1, code 2 and the text
// "unsupported call N". The relay never calls the client. A packet it cannot
// read closes the channel with "channel-error". Event: "rpc" with "call".
void add_qorrpc_service(mux_service_table& services, qorrpc_answer answer = qorrpc_answer::plain);

}  // namespace standin
