/*
 * Answers one control call. The entry point pops the call's number, lets the hooks and then the
 * results intake settle the reply, and otherwise passes the rest of the payload to a switch that
 * pops the arguments, asks relay_sessions and pushes the results. The status word is pushed last
 * in each reply, after the results or the error code. Pops shorten the one payload, so their order
 * is part of the protocol. A vopa::exception thrown while a call is being answered turns into an
 * error reply.
 */
#include "tools/relay/control_calls.h"

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "tools/relay/control_hooks.h"
#include "tools/relay/plugin_catalogue.h"
#include "tools/relay/relay_sessions.h"
#include "tools/relay/results_intake.h"

namespace standin {
namespace {

// Status words and error codes of replies.
constexpr long status_error = 1;
constexpr long status_done = 2;
constexpr long status_value = 3;
constexpr long e_protocol = 1;
constexpr long e_error = 2;
constexpr long e_password = 8;
constexpr long e_must_login = 14;
constexpr long e_no_session = 16;

// Without a text when it is empty, as a relay that sends none does.
std::string error_reply(long code, const std::string& text) {
  std::string reply;
  if (!text.empty()) vopa::vopa_packet<std::string>::push(reply, text);
  vopa::vopa_packet<long>::push(reply, code);
  vopa::vopa_packet<long>::push(reply, status_error);
  return reply;
}

std::string done_reply() {
  std::string reply;
  vopa::vopa_packet<long>::push(reply, status_done);
  return reply;
}

// The results in one nested packet. A nested packet's length is written as
// a netbuf's (32-bit); for every length a reply can have those are the same
// bytes as a string's, so the string form writes it.
std::string nested_reply(const std::string& results) {
  std::string reply;
  vopa::vopa_packet<std::string>::push(reply, results);
  vopa::vopa_packet<long>::push(reply, status_value);
  return reply;
}

std::string no_session() { return error_reply(e_no_session, "no such session"); }
// A code whose session already has its client: the same code as for no
// session, which the client's user text covers ("does not exist or not in
// session"), with a text of its own that a client may tell apart.
std::string session_in_use() { return error_reply(e_no_session, "session in use"); }

// Shortens the caller's payload. Where a call takes several strings, each pop needs a statement of
// its own: C++ leaves the order in which function arguments are evaluated open, so pops inside one
// argument list could swap values.
std::string pop_string(std::string& payload) {
  std::string value;
  vopa::vopa_packet<std::string>::pop(payload, value);
  return value;
}

// Shared by calls 50 and 56, so a change of the push order here changes both replies. The grid is
// passed in because it comes from relay_sessions, not from the identity.
std::string identity_results(const session_identity& identity, const std::string& grid) {
  std::string results;
  vopa::vopa_packet<unsigned long long>::push(results, identity.seq);
  vopa::vopa_packet<std::string>::push(results, identity.code);
  vopa::vopa_packet<std::string>::push(results, identity.sid);
  vopa::vopa_packet<std::string>::push(results, identity.key);
  vopa::vopa_packet<std::string>::push(results, grid);
  vopa::vopa_packet<std::string>::push(results, identity.desk_key);
  return results;
}

std::string resolve_results(const session_identity& identity, const std::string& redirect) {
  std::string results;
  vopa::vopa_packet<std::string>::push(results, "");  // not used by the client
  vopa::vopa_packet<unsigned long long>::push(results, identity.seq);
  vopa::vopa_packet<std::string>::push(results, identity.sid);
  vopa::vopa_packet<std::string>::push(results, identity.key);
  vopa::vopa_packet<std::string>::push(results, redirect);
  return results;
}

// Looks the session up first, then lets a redirect override the outcome: with a redirect set, even
// an unknown session gets a value reply, filled from a default session_identity.
std::string resolve(const std::string& code, const std::string& sid, const std::string& key,
                    relay_sessions& sessions, control_hooks* hooks) {
  const std::optional<session_identity> found = sessions.resolve(code, sid, key);
  std::string digits = code;
  std::erase(digits, ' ');
  // Redirects are looked up by the code without its spaces, so "123 456" asks for "123456". A
  // caller that gave no code is matched by the code of the session found.
  if (digits.empty() && found) digits = found->code;
  if (hooks)
    if (const std::optional<std::string> address = hooks->take_redirect(digits))
      return nested_reply(resolve_results(found.value_or(session_identity{}), *address));
  if (found) return nested_reply(resolve_results(*found, ""));
  // The "in use" answer is kept for lookups without a sid; a caller that named a sid hears that
  // there is no such session.
  return sid.empty() && sessions.code_in_use(code) ? session_in_use() : no_session();
}

std::string transfer(std::string& payload, relay_sessions& sessions,
                     const mux_service_context& context) {
  bool flag = false;
  // The flag has to be popped to reach the optional state behind it.
  vopa::vopa_packet<bool>::pop(payload, flag);
  std::optional<bool> wanted;
  // An absent state leaves `wanted` empty, which differs from 0 (false) and 1 (true). Another
  // number, such as 2, is refused before the sessions are touched.
  if (!payload.empty()) {
    int state = 0;
    vopa::vopa_packet<int>::pop(payload, state);
    if (state != 0 && state != 1) return error_reply(e_error, "no such transfer state");
    wanted = state == 1;
  }
  const std::optional<std::pair<std::string, bool>> done =
      sessions.transfer(context.connection, wanted);
  std::string results;
  // When no transfer comes back, the reply is still a value, holding false and an empty string,
  // not an error.
  vopa::vopa_packet<bool>::push(results, done ? done->second : false);
  vopa::vopa_packet<std::string>::push(results, done ? done->first : "");
  return nested_reply(results);
}

// Runs the call whose number has already been popped, so the payload starts at its arguments.
// Exceptions from unreadable arguments are left to answer_control_call. Both pointers may be null.
std::string answer(long number, std::string& payload, relay_sessions& sessions,
                   const mux_service_context& context, control_hooks* hooks,
                   const plugin_catalogue* catalogue) {
  switch (number) {
    // The bool goes straight into the reply, with no nested packet around it; call 29 does the
    // same with its list. A refusal of call 10 is dealt with before this switch is reached.
    case 10: {
      std::string reply;
      vopa::vopa_packet<bool>::push(reply, false);
      vopa::vopa_packet<long>::push(reply, status_value);
      return reply;
    }
    case 33: {
      // The password is popped before the user, though login() takes them the other way round.
      const std::string password = pop_string(payload);
      const std::string user = pop_string(payload);
      return sessions.login(context, user, password)
                 ? done_reply()
                 : error_reply(e_password, "wrong user name or password");
    }
    case 39:
      return sessions.web_login(context, pop_string(payload))
                 ? done_reply()
                 : error_reply(e_password, "no web logins here");
    case 49: {
      std::string results;
      vopa::vopa_packet<std::map<std::string, std::string>>::push(
          results, {{"username", sessions.username(context.connection)}});
      return nested_reply(results);
    }
    case 50: {
      const std::optional<session_identity> resumed = sessions.resume(context, pop_string(payload));
      return resumed ? nested_reply(identity_results(*resumed, sessions.grid())) : no_session();
    }
    case 51: {
      const std::string key = pop_string(payload);
      const std::string sid = pop_string(payload);
      const std::string code = pop_string(payload);
      return resolve(code, sid, key, sessions, hooks);
    }
    case 55: {
      const std::string sid = pop_string(payload);
      const std::string desk_key = pop_string(payload);
      unsigned long long seq = 0;
      // Popped before the session is touched, so if the number cannot be read the call fails with
      // nothing changed.
      vopa::vopa_packet<unsigned long long>::pop(payload, seq);
      return sessions.continue_as_desk(context, sid, desk_key) ? done_reply() : no_session();
    }
    case 56: {
      // No identity from create() is reported as a missing login.
      const std::optional<session_identity> made = sessions.create(context);
      return made ? nested_reply(identity_results(*made, sessions.grid()))
                  : error_reply(e_must_login, "log in first");
    }
    case 57: {
      const std::string key = pop_string(payload);
      const std::string sid = pop_string(payload);
      // The third string is taken off the payload as well, before the join is tried.
      pop_string(payload);
      if (!sessions.join_as_client(context, sid, key)) return no_session();
      std::string results;
      vopa::vopa_packet<std::string>::push(results, "");  // no other relay to go to
      return nested_reply(results);
    }
    case 29: {
      std::string reply;
      // Without a catalogue the client gets an empty list as a normal value, not an error.
      vopa::vopa_packet<std::vector<plugin_catalogue::entry>>::push(
          reply, catalogue ? catalogue->entries() : std::vector<plugin_catalogue::entry>{});
      vopa::vopa_packet<long>::push(reply, status_value);
      return reply;
    }
    case 44: {
      std::string results;
      for (int i = 0; i < 3; ++i) vopa::vopa_packet<std::string>::push(results, "");
      return nested_reply(results);
    }
    case 54:
      return transfer(payload, sessions, context);
    default:
      break;
  }
  // The asynchronous reports and notices, whose replies the client drops,
  // and the calls that only want to hear that they were taken.
  static const std::set<long> notices = {16, 18, 22, 23, 24, 25, 38, 41, 42, 43, 58, 59, 60};
  // A number that is neither handled above nor in this set gets an error naming it: 17 gives
  // "unsupported call 17".
  if (notices.count(number) != 0) return done_reply();
  return error_reply(e_error, "unsupported call " + std::to_string(number));
}

}  // namespace

// The payload is taken by value because the pops eat it. hooks, results and catalogue may each be
// null, which skips that step or, for the catalogue, gives an empty list.
control_reply answer_control_call(std::string payload, relay_sessions& sessions,
                                  const mux_service_context& context, control_hooks* hooks,
                                  results_intake* results, const plugin_catalogue* catalogue) {
  control_reply reply;
  long number = 0;
  try {
    vopa::vopa_packet<long>::pop(payload, number);
  } catch (const vopa::exception&) {
    reply.number = "-1";
    reply.payload = error_reply(e_error, "unsupported call -1");
    return reply;
  }
  // Set before the hooks are asked, so the early returns below carry the call's number too.
  reply.number = std::to_string(number);
  if (hooks) {
    // A hang returns with no payload filled in and goes before failures: a failure set for the
    // same number is not taken by this call.
    if (hooks->take_hang(number)) return reply;
    if (const std::optional<control_hooks::failure> failure = hooks->take_failure(number)) {
      reply.payload = error_reply(failure->code, failure->text);
      return reply;
    }
  }
  // Asked after the hooks, so a failure injected for call 10 leaves a waiting refusal in place for
  // a later call.
  if (number == 10 && results)
    if (const std::optional<results_intake::refusal> refused = results->take_refusal(context.connection)) {
      reply.payload = error_reply(refused->code, refused->text);
      return reply;
    }
  try {
    reply.payload = answer(number, payload, sessions, context, hooks, catalogue);
    // Reached only when answer() did not throw. Call 41 is answered as one of the plain notices;
    // this flag is what sets it apart.
    reply.ends_session = number == 41;
  } catch (const vopa::exception&) {
    reply.payload = error_reply(e_protocol, "unreadable arguments of call " + reply.number);
  }
  return reply;
}

}  // namespace standin
