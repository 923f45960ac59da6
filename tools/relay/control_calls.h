#pragma once

#include <string>

#include "tools/relay/mux_service.h"

namespace standin {

class relay_sessions;

// The relay's side of the numbered control calls. A call's payload is a
// vopa_packet: its arguments, then its number (64-bit) pushed last. A reply
// is a vopa_packet read from its end: the status word first (1 error,
// 2 done, 3 done with results), then for an error its code and text, for
// results either the results themselves or one nested packet holding them.
//
// Calls served (arguments and results as the client pushes and pops them):
//   10 must log in?        -> 3, bool false (direct)
//   33 login (user, password) -> 2; with a users list a wrong pair gets 8
//   39 web login (token)   -> 8: the relay knows no web logins
//   49 session info        -> 3, nested: map {"username": the session's user}
//   50 resume (string)     -> 16: the relay keeps no resume strings
//   51 resolve (code, sid, key) -> 3, nested: redirect "", key, sid, seq,
//                             "" (pop order); unknown, or a code while a
//                             client is there -> 16
//   55 continue (seq, desk key, sid) -> 2, the connection is the desk; a
//                             wrong id or key -> 16
//   56 create              -> 3, nested: desk key, grid, key, sid, code,
//                             seq (pop order), the connection is the desk;
//                             without a login -> 14. The optional server
//                             number and database id are not sent.
//   57 i am client ("", sid, key) -> 3, nested: redirect ""; the
//                             connection is the client; wrong -> 16
//   29 plug-in list        -> 3, an empty vector of maps (direct)
//   44 mail template       -> 3, nested: three empty strings
//   54 session transfer    -> 3, nested: "" (refused), bool false
//   16 18 22 23 24 25 38 41 42 43 58 59 60 (reports and notices) -> 2
// Any other number -> 1, code 2, "unsupported call N"; arguments that
// cannot be read -> 1, code 1. The relay never answers later: every reply
// is made here, at once.
//
// `call_text` gets the call's number as text ("-1" when there is none).
std::string answer_control_call(std::string payload, relay_sessions& sessions,
                                const mux_service_context& context, std::string* call_text);

}  // namespace standin
