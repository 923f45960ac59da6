/*
 * Checks a knob's name and value as text, then writes the value into the service that owns the
 * knob. The tables at the top name the accepted knobs and the words some of them take. Setting a
 * knob runs the check first and picks the target by the name's prefix; for the RQ and WEBAPI2
 * knobs it reads the target's current settings, changes one field and writes them all back. A
 * problem comes back as text for the user, and an empty string means success.
 */
#include "tools/relay/relay_knobs.h"

#include <map>
#include <optional>

#include "tools/relay/crashdump_store.h"
#include "tools/relay/rq_streams.h"
#include "tools/relay/session_ends.h"
#include "tools/relay/webapi_service.h"

namespace standin {
namespace {

// check_knob() looks a word up here and apply_knob() fetches it with at(), so both accept the same
// words and at() cannot throw after a passed check.
const std::map<std::string, rq_server_field> server_kinds = {
    {"address", rq_server_field::address},
    {"omit", rq_server_field::omitted},
    {"lb-prefix", rq_server_field::lb_prefixed},
    {"outside", rq_server_field::outside}};

const std::map<std::string, crashdump_answer> crashdump_kinds = {
    {"received", crashdump_answer::received}, {"error", crashdump_answer::error}};

const std::map<std::string, webapi_reply_id> reply_id_kinds = {
    {"normal", webapi_reply_id::normal},
    {"unknown", webapi_reply_id::unknown},
    {"duplicate", webapi_reply_id::duplicate}};

const char* const switches[] = {"rq-refuse-resume", "rq-state-too-high", "webapi-no-reply",
                                "webapi-break"};
// A name added here also needs a branch in check_knob() and in apply_knob(), as the last branch of
// each takes whatever name is left.
const char* const valued[] = {"rq-cut-after",      "rq-server",         "rq-first-answer",
                              "crashdumps-decline", "crashdumps-answer", "webapi-delay",
                              "webapi-reorder",     "webapi-reply-id",   "session-close-delay"};

// Digits only, at most nine of them.
std::optional<long> number(const std::string& text) {
  // Nine digits reach at most 999999999, which fits a 32-bit long or int, so std::stol() cannot
  // overflow and later casts to int keep the value. Empty text, signs and blanks are refused.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stol(text);
}

}  // namespace

bool is_switch_knob(const std::string& name) {
  for (const char* each : switches)
    if (name == each) return true;
  return false;
}

bool is_knob(const std::string& name) {
  for (const char* each : valued)
    if (name == each) return true;
  return is_switch_knob(name);
}

std::string check_knob(const std::string& name, const std::string& value) {
  if (!is_knob(name)) return "unknown knob " + name;
  if (is_switch_knob(name))
    return value == "0" || value == "1" ? "" : name + " takes 1 or 0";
  if (name == "rq-cut-after") return number(value) ? "" : name + " takes a number of packets";
  if (name == "rq-first-answer") {
    const std::optional<long> status = number(value);
    // "99" gives 99 and is refused; "0200" gives 200 and passes.
    return status && *status >= 100 && *status <= 599 ? "" : name + " takes a status from 100 to 599";
  }
  if (name == "rq-server")
    return server_kinds.count(value) != 0 ? "" : name + " does not know " + value;
  if (name == "crashdumps-answer")
    return crashdump_kinds.count(value) != 0 ? "" : name + " does not know " + value;
  if (name == "webapi-delay" || name == "session-close-delay")
    return number(value) ? "" : name + " takes milliseconds";
  if (name == "webapi-reorder") return number(value) ? "" : name + " takes a number of replies";
  if (name == "webapi-reply-id")
    return reply_id_kinds.count(value) != 0 ? "" : name + " does not know " + value;
  // Only crashdumps-decline gets this far.
  return value.empty() ? name + " needs a file name" : "";
}

std::string apply_knob(const knob_targets& targets, const std::string& name,
                       const std::string& value) {
  // Must come first: the dereferences of number(value) and the at() lookups below rely on a value
  // that passed. A bad value is thus reported even when the target is null.
  if (const std::string wrong = check_knob(name, value); !wrong.empty()) return wrong;
  if (name.rfind("crashdumps-", 0) == 0) {
    if (!targets.crashdumps) return "no CRASHDUMPS folder";
    if (name == "crashdumps-decline")
      targets.crashdumps->decline(value);
    else
      targets.crashdumps->set_answer(crashdump_kinds.at(value));
    return "";
  }
  if (name == "session-close-delay") {
    if (!targets.ends) return "no session ends";
    targets.ends->set_close_delay(std::chrono::milliseconds(*number(value)));
    return "";
  }
  if (name.rfind("webapi-", 0) == 0) {
    if (!targets.webapi) return "no WEBAPI2 service";
    // Starts from the current settings so that the other WEBAPI2 knobs keep their values.
    webapi_knobs knobs = targets.webapi->knobs();
    if (name == "webapi-delay")
      knobs.delay = std::chrono::milliseconds(*number(value));
    else if (name == "webapi-reorder")
      knobs.reorder = static_cast<int>(*number(value));
    else if (name == "webapi-reply-id")
      knobs.reply_id = reply_id_kinds.at(value);
    else if (name == "webapi-no-reply")
      knobs.no_reply = value == "1";
    else
      knobs.break_connection = value == "1";
    targets.webapi->set_knobs(knobs);
    return "";
  }
  if (!targets.rq) return "no RQ streams";
  rq_knobs knobs = targets.rq->knobs();
  if (name == "rq-cut-after")
    knobs.cut_after = static_cast<std::uint64_t>(*number(value));
  else if (name == "rq-refuse-resume")
    knobs.refuse_resume = value == "1";
  else if (name == "rq-state-too-high")
    knobs.state_too_high = value == "1";
  else if (name == "rq-server")
    knobs.server = server_kinds.at(value);
  else
    knobs.first_answer = static_cast<int>(*number(value));
  targets.rq->set_knobs(knobs);
  return "";
}

}  // namespace standin
