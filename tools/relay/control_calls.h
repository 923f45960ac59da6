#pragma once

#include <optional>
#include <string>

#include "tools/relay/mux_service.h"

namespace standin {

class control_hooks;
class plugin_catalogue;
class relay_sessions;
class results_intake;

// The relay's side of the numbered control calls. A call's payload is a
// vopa_packet: its arguments, then its number (64-bit) pushed last. A reply
// is a vopa_packet read from its end: the status word first (1 error,
// 2 done, 3 done with results), then for an error its code and text, for
// results either the results themselves or one nested packet holding them.
//
// Calls served (arguments and results as the client pushes and pops them):
//   10 must log in?        -> 3, bool false (direct); the error of a refused
//                             result in its place (results_intake.h)
//   33 login (user, password) -> 2; with a users list a wrong pair gets 8
//   39 web login (token)   -> 2, logged in as "web"; an empty token, or any
//                             with a users list -> 8
//   49 session info        -> 3, nested: map {"username": the session's user}
//   50 resume (string)     -> 3, nested as 56 for the session whose id the
//                             string is, which this logged-in connection now
//                             desks; else 16
//   51 resolve (code, sid, key) -> 3, nested: redirect "", key, sid, seq,
//                             "" (pop order); unknown, or a code while a
//                             client is there -> 16. An armed redirect for
//                             the code (or the found session's code) -> 3
//                             with that redirect address, known or not.
//   55 continue (seq, desk key, sid) -> 2, the connection is the desk; a
//                             wrong id or key -> 16
//   56 create              -> 3, nested: desk key, grid, key, sid, code,
//                             seq (pop order), the connection is the desk;
//                             without a login -> 14. The optional server
//                             number and database id are not sent.
//   57 i am client ("", sid, key) -> 3, nested: redirect ""; the
//                             connection is the client; wrong -> 16
//   29 plug-in list        -> 3, the catalogue's entries (plugin_catalogue.h)
//                             as a vector of maps (direct); empty without
//                             a catalogue
//   44 mail template       -> 3, nested: three empty strings
//   54 session transfer (optional int state, bool) -> 3, nested: the
//                             session's code and its transfer state (off at
//                             first, switched by a state 0 or 1) when the
//                             connection is a session's desk, else "" (the
//                             relay refused) and false; another state -> 2
//   41 close session       -> 2; the session the connection holds a role in
//                             ends once the reply is out (ends_session)
//   25 (void call), 16 18 22 23 24 38 42 43 58 59 60 (asynchronous
//                             reports and notices, whose reply the client
//                             drops) -> 2
// Any other number -> 1, code 2, "unsupported call N"; arguments that
// cannot be read -> 1, code 1. Before all that the hooks (control_hooks.h)
// are asked: an armed hang leaves the call unanswered, an armed failure
// answers 1 with its code and, when it has one, its text.
struct control_reply {
  std::string number;                  // the call's number as text; "-1" when none
  std::optional<std::string> payload;  // none: the call is not answered
  // The close call was taken: its connection's session is to end after the
  // reply (a hung or failed close ends nothing).
  bool ends_session = false;
};

// `hooks` may be null: no faults; `results` may be null: no result is
// refused; `catalogue` may be null: no plug-ins.
control_reply answer_control_call(std::string payload, relay_sessions& sessions,
                                  const mux_service_context& context, control_hooks* hooks,
                                  results_intake* results = nullptr,
                                  const plugin_catalogue* catalogue = nullptr);

}  // namespace standin
