/*
 * Drives the log-in, code request and join steps of a session against a scripted relay in the same
 * process and compares the calls that arrive with the expected ones. A call goes from the
 * controller's rpc client through a pair of connected memory transports to login_relay, which
 * notes it as a line of text and answers with the reply scripted for its number. The user
 * interface's callbacks, the watcher's notifications, the configuration and the log are checked as
 * well. One relay connection serves a whole test, so script() has to be called before each case
 * and sent() after it.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config_init/instant_app.h"
#include "control_rpc/scripted_relay.h"
#include "session/error_connect.h"
#include "session_test_support.h"
#include "tls/log_capture.h"
#include "vopa-conn-qortesna/rpt_channel_factory.h"

namespace {

using qor_test::reply_bytes;
using string_map = std::map<std::string, std::string>;
using rpc = qor::control_rpc;

// Distinct values for every piece of security material, so that the log can
// be searched for each.
const std::string password = "pw-secret-1";
const std::string desk_key = "dk-secret-2";
const std::string session_key = "sk-secret-3";
const std::string web_token = "wt-secret-4";
const std::string resume = "rs-secret-5";
// A value added above has to be listed here too, since only this list is searched for in the log.
const std::vector<std::string> secrets = {password, desk_key, session_key, web_token, resume};

// Values come off a packet in the reverse of their push order, so callers ask for the last one
// pushed first, and with the type it was pushed as.
template <class T>
T pop(vopa::netbuf& packet) {
  T value{};
  vopa::vopa_packet<T>::pop(packet, value);
  return value;
}

// One control call as the relay saw it: its number and the arguments that
// matter, in push order.
std::string describe(const vopa::netbuf& payload) {
  // Popping takes values out of the packet, so a copy is read and the payload stays whole.
  vopa::netbuf p = payload;
  const long number = pop<long>(p);
  std::string text = std::to_string(number);
  const auto arg = [&text](const std::string& value) { text += " " + value; };
  // A number without a case here is recorded alone, as 43 and 56 are. The cases with several
  // arguments pop them from the last to the first and then turn them round for the text.
  switch (number) {
    case 24: case 38: case 39: case 50: case 58:
      arg(pop<std::string>(p));
      break;
    // https is popped first and printed last: a call with the ports 0 and 7615, without http and
    // with https, reads "25 0 7615 - https".
    case 25: {
      const bool https = pop<bool>(p);
      const bool http = pop<bool>(p);
      const unsigned short second = pop<unsigned short>(p);
      arg(std::to_string(pop<unsigned short>(p)));
      arg(std::to_string(second));
      arg(http ? "http" : "-");
      arg(https ? "https" : "-");
      break;
    }
    case 33: {
      const std::string pass = pop<std::string>(p);
      arg(pop<std::string>(p));
      arg(pass);
      break;
    }
    // The three fields are joined with bars so that empty ones still show: a code alone gives "51
    // 123||", while a known session leaves the code empty and gives "51 |S0|" followed by its key.
    case 51: {
      const std::string key = pop<std::string>(p);
      const std::string sid = pop<std::string>(p);
      arg(pop<std::string>(p) + "|" + sid + "|" + key);
      break;
    }
    // Pushed as number, key and session id, so the desk reconnect with sequence 0 reads "55 0",
    // then the desk key, then S1.
    case 55: {
      const std::string sid = pop<std::string>(p);
      const std::string key = pop<std::string>(p);
      arg(std::to_string(pop<unsigned long long>(p)));
      arg(key);
      arg(sid);
      break;
    }
    case 57: {
      const std::string key = pop<std::string>(p);
      arg(pop<std::string>(p));
      arg(key);
      break;
    }
    // Only the size of the set is kept, so "59 0" stands for an empty one.
    case 59:
      arg(std::to_string(pop<std::set<std::string>>(p).size()));
      break;
    default:
      break;
  }
  return text;
}

// The relay's end: answers each call with the reply scripted for its number
// (a void success otherwise) and records it. Its handlers run one at a time
// in arrival order, so the record is the order in which the session sent.
struct login_relay : vopa::rpcWrapperSink {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<long, std::string> replies;
  std::vector<std::string> requests;
  bool is_broken = false;

  void func(const vopa::netbuf& payload, vopa::object<reply> answer) override {
    vopa::netbuf copy = payload;
    const long number = pop<long>(copy);
    // Success without a value answers each number that has no script, so a case lists just the
    // replies that differ from it.
    std::string bytes = reply_bytes().push(2L).str();
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Noted before the answer goes out: once a synchronous call has returned, its line is
      // already in the record.
      requests.push_back(describe(payload));
      // A scripted reply is not used up by a call: a refusal for 33 also meets the second try,
      // after the user was asked.
      auto it = replies.find(number);
      if (it != replies.end()) bytes = it->second;
    }
    // The mutex is free again by now, so the answer can set the session going without holding up
    // count(), script() or sent().
    answer->send(vopa::netbuf::from_string(bytes));
  }
  void broken() override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      is_broken = true;
    }
    changed.notify_all();
  }
  void pinged() override {}

  std::size_t count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t n = 0;
    // rfind from position 0 matches only at the start of the line, and the blank in a prefix such
    // as "33 " keeps longer numbers out.
    for (const std::string& r : requests) n += r.rfind(prefix, 0) == 0;
    return n;
  }
  bool wait_broken() {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers a break that came before the wait began; after 20 s without one
    // the result is false.
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return is_broken; });
  }
};

// The relay's side of the control RPC, with ordered handlers.
struct ordered_side {
  explicit ordered_side(vopa::object<vopa::rpcWrapperSink> sink)
      : packets(new vopa::rptPacket(events, vopa::rptPacket::control_rpc_max_payload)),
        rpc(new vopa::rpcWrapper(packets, std::move(sink), handlers)) {
    lower->set_sink(packets);
    packets->set_sink(rpc);
  }
  // Both executors are declared before packets and rpc because members are initialised in the
  // order of declaration, and the constructors of those two take them.
  vopa::queued_executor& events = qor_test::lasting_executor();
  vopa::queued_executor& handlers = qor_test::lasting_executor();
  vopa::object<vopa_test::memory_transport> lower{new vopa_test::memory_transport};
  vopa::object<vopa::rptPacket> packets;
  vopa::object<vopa::rpcWrapper> rpc;
};

// Records what the session writes for a program that watches it.
struct recording_notification : qor_tesna::notification_i {
  std::mutex mutex;
  std::vector<std::string> states;
  std::vector<string_map> statuses;

  void write_state(unsigned long long state, unsigned long long value) override {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(std::to_string(state) + " " + std::to_string(value));
  }
  bool slot_enabled() override { return true; }
  void write_status(const string_map& fields) override {
    std::lock_guard<std::mutex> lock(mutex);
    statuses.push_back(fields);
  }
};

struct credentials {
  std::string user, password;
};

// A user interface whose credentials answer is set per case; it records
// the credentials question (with how many plain-text log-ins the relay had
// seen by then) and the code it was given.
class login_events : public qor_session_test::recording_events {
 public:
  std::optional<credentials> answer;
  login_relay* relay = nullptr;
  std::vector<std::string> ui;

  bool cb_get_credentials(qor_tesna::login_credentials& asked) override {
    // Counting the 33 calls at this moment shows whether the question came before the first try or
    // after a refusal.
    ui.push_back("credentials asked after " + std::to_string(relay->count("33 ")) + " plain-text");
    // No answer set means that the user declines; the credentials passed in are then left as they
    // came.
    if (!answer) return false;
    asked.user = answer->user;
    asked.password = answer->password;
    return true;
  }
  void cb_code_received(const qor_tesna::code_grant& grant) override {
    // The bars keep empty fields visible: a grant with neither server nor database id ends in two
    // of them.
    ui.push_back("code " + grant.code + "|" + grant.session_id + "|" + grant.grid + "|" + grant.server + "|" +
                 grant.database_id);
  }
};

// A session whose user interface is a login_events, with the log-in steps
// in reach.
class login_controller : public qor_session_test::recording_controller {
 public:
  // The base class takes over the login_events and is built before the references are bound, so
  // asked() already finds it here. The references point into that object and hold as long as the
  // base keeps it.
  login_controller()
      : recording_controller(std::make_unique<login_events>(), nullptr),
        answer(asked().answer),
        relay(asked().relay),
        ui(asked().ui) {}
  using session::rpc_login;
  using session::rpc_request_code;
  using session::rpc_resolve_session;

  // The user interface is attached without starting a connection step.
  void attach(session_type type) {
    m_session_type = type;
    m_callback_attached = true;
  }
  void detach() { m_callback_attached = false; }
  // Without the stored id the next code step asks the relay for a new grant. The proxy
  // notification case needs this to show that a second grant on the same controller brings no
  // second call 24.
  void forget_session_id() { config()->erase("session_params.sid_string"); }

  std::optional<credentials>& answer;
  login_relay*& relay;
  std::vector<std::string>& ui;

 private:
  // The cast holds only because the constructor hands a login_events to the base; with another
  // kind of recorder there it would be undefined behaviour.
  login_events& asked() { return static_cast<login_events&>(recorder()); }
};

// The kind of a reply is pushed last and therefore read first: 2 for success without a value, 1
// for an error with its code beneath, 3 for a returned value, whose fields are nested in a packet
// of their own.
std::string void_reply() { return reply_bytes().push(2L).str(); }
std::string error_reply(long code) { return reply_bytes().push(code).push(1L).str(); }

// A granted session in the relay's push order; with_tail adds the server
// number and the database id that newer relays send.
std::string grant_reply(const std::string& code, unsigned long long sequence, bool with_tail,
                        int server = 0, const std::string& database_id = "") {
  reply_bytes nested;
  // The tail goes in first and so lies beneath everything else: the fields from the desk key down
  // to the sequence are read alike with or without it.
  if (with_tail) nested.push(database_id).push(server);
  nested.push(sequence).push(code).push(std::string("S2")).push(session_key).push(std::string("G1")).push(desk_key);
  return reply_bytes().push_netbuf(nested).push(3L).str();
}

std::string resolve_reply(const std::string& redirect, const std::string& session_id,
                          unsigned long long sequence) {
  reply_bytes nested;
  // The redirect is pushed last and is thus the first field read. An empty one lets the join go on
  // to the announcement, call 57; any other is judged at once and 57 is not sent.
  nested.push(std::string("unused")).push(sequence).push(session_id).push(session_key).push(redirect);
  return reply_bytes().push_netbuf(nested).push(3L).str();
}

std::string announce_reply(const std::string& redirect) {
  return reply_bytes().push_netbuf(reply_bytes().push(redirect)).push(3L).str();
}

const std::string server_prefix = "[output=html]Server <_arg _T=\"srv\"></_arg> reported error: <br/><br/>";
// A refused resume has to give this same text twice: at the end of the thrown error and in the
// error field of the watcher's status.
const std::string no_session_text = server_prefix + "[output=html]Session does not exist or not in session.";

// A session whose control calls go to a login relay.
class session_login : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two transports are joined first, so that whatever a packet layer sends once it is
    // started has another end to arrive at.
    vopa_test::memory_transport::connect(*client_side.lower, *relay_side.lower);
    client_side.packets->start(client_side.lower);
    relay_side.packets->start(relay_side.lower);
    qor_session_test::started();
  }
  void TearDown() override {
    client_side.packets->disconnect();
    relay_side.packets->disconnect();
    // The relay's handlers run on an executor of their own. Waiting until the break has been
    // delivered there keeps a late handler from running into the next test; the wait gives up
    // after 20 s, and its result is not checked.
    relay->wait_broken();
  }

  vopa::object<login_controller> make(qor_tesna::session::session_type type,
                                      vopa::refc_obj<qor_tesna::notification_i> notification) {
    vopa::object<login_controller> c(new login_controller());
    c->init(qor_session_test::fresh_config(), notification);
    c->attach(type);
    // The credentials callback counts calls through this pointer without testing it, so it must be
    // set before a step runs.
    c->relay = relay.get();
    c->set_rpc(client);
    return c;
  }
  // What the relay has been sent; a last synchronous call makes sure that
  // every earlier asynchronous one has arrived.
  std::vector<std::string> sent() {
    {
      std::lock_guard<std::mutex> lock(relay->mutex);
      relay->replies[10] = reply_bytes().push(false).push(3L).str();
    }
    // Made with the mutex released: the relay's handler needs it to record this very call, and
    // holding it here would leave the call without an answer.
    client->co_must_login();
    std::lock_guard<std::mutex> lock(relay->mutex);
    std::vector<std::string> seen = relay->requests;
    // The last entry is the synchronous call just made. As the handlers run in arrival order, the
    // calls of the case all stand before it.
    seen.pop_back();
    relay->requests.clear();
    return seen;
  }
  // Replaces the whole script, including the reply for 10 that sent() leaves behind, and empties
  // the record, so that nothing of an earlier case is counted in the next.
  void script(const std::map<long, std::string>& replies) {
    std::lock_guard<std::mutex> lock(relay->mutex);
    relay->replies = replies;
    relay->requests.clear();
  }

  // The order of these members matters: each side is built from the sink declared before it, and
  // client from client_side.rpc.
  vopa::object<login_relay> relay{new login_relay};
  vopa::object<qor_test::scripted_relay_sink> client_sink{new qor_test::scripted_relay_sink};
  qor_test::rpc_side client_side{client_sink};
  ordered_side relay_side{relay};
  vopa::object<rpc> client{new rpc(client_side.rpc)};
};

// Runs one step of a case and names how it ended; a thrown text goes to
// thrown.
std::string run_step(const vopa::object<login_controller>& c, const std::string& step,
                     std::string& thrown) {
  try {
    if (step == "login") return c->rpc_login() ? "true" : "false";
    if (step == "code") return c->rpc_request_code() ? "true" : "false";
    if (step == "fresh") {
      c->forget_session_id();
      return "done";
    }
    if (step == "detach") {
      c->detach();
      return "done";
    }
    // A step name not matched above is run as a join, with the controller as the sink of the new
    // channel.
    vopa::object<vopa::rptSafeChannel> channel(
        new vopa::rptSafeChannel(true, -2, vopa::object<vopa::rptSafeChannelSink>(c)));
    c->rpc_resolve_session(channel);
    return "returned";
  } catch (const std::string& text) {
    // The text is handed out only here and for error_connect; the other endings leave thrown as an
    // earlier step set it.
    thrown = text;
    return "text";
  } catch (const vopa::error_connect& e) {
    thrown = e.text();
    return "error_connect";
  } catch (const vopa::repeat_connect&) {
    return "repeat";
  } catch (const vopa::exception& e) {
    // This handler stands last because the first one that fits is taken: ahead of the others it
    // would also catch types derived from vopa::exception and hide their own outcome words.
    return "exception " + e.description();
  }
}

TEST_F(session_login, login_code_and_join_follow_the_server) {
  using qor_tesna::session;
  // A case: the configuration and replies to start from, the steps to run in turn on one new
  // controller, and what must have come of them. Fields left out at the end of a row are empty,
  // and for outcomes, calls, ui, states and statuses that is an expectation too: nothing of the
  // kind may have happened. An empty thrown_end or after, by contrast, checks nothing.
  struct row {
    const char* name;
    session::session_type side;
    std::vector<std::string> steps;
    string_map config = {};
    std::map<long, std::string> replies = {};
    // Left empty, the user declines when asked; that is how the row with the refused password
    // comes to end in "false" after a single 33.
    std::optional<credentials> answer = {};
    // One word per step, as run_step names it.
    std::vector<std::string> outcomes = {};
    std::string thrown_end = {};  // the last thrown text ends with this
    // The order counts. With features set the log-in runs 58, 43, 33, 59; a refused web token
    // gives 43, 39, 33; a desk that already holds an id and a key sends 55 alone, and its code
    // step then sends nothing.
    std::vector<std::string> calls = {};
    string_map after = {};  // "" expects the key absent
    // What login_events noted, in order. "after 0" proves that missing credentials are asked for
    // before anything is sent, "after 1" that the configured ones were tried first.
    std::vector<std::string> ui = {};
    std::vector<std::string> states = {};
    // Server and database id appear in a status only when the grant has them: server 3 with an
    // empty database id gives a server field and no dbid.
    std::vector<string_map> statuses = {};
    // The restart note is expected when the relay's answer does not match what the client knew.
    // Without a stored sequence, an answer of 0 is no restart and 4 is one; with S0 and 3 stored,
    // an answer of S3 and 3 is one because of the id.
    bool restarted = false;
  };
  const session::session_type desk = session::SESSION_DESK, client_side = session::SESSION_CLIENT;
  const string_map relay1 = {{"connect_params.original", "relay1.example.com"}, {"session_params.code", "123"}};
  // base is taken by value, so relay1 stays as it is for the other rows; on equal keys the value
  // in more wins.
  const auto with = [](string_map base, const string_map& more) {
    for (const auto& [k, v] : more) base[k] = v;
    return base;
  };
  const std::string blank_hint = "case sensitive.<br/>Provided username/password contains space.";
  const std::string restart_note = "rpc_resolve_session: desk has restarted this session";
  // For a join, the answer to 51 or to 57 may carry a redirect. relay2.example.com:443 shares
  // example.com with relay1, so its host is stored without the port and the step ends in "repeat";
  // "a b/c" and relay.other.org end in a text and leave the connect key unset. The log-in rows
  // also show when the password goes: it is cleared once the relay has accepted a log-in, by web
  // token or by name, and stays in the configuration after a refusal.
  const row rows[] = {
      {"a desk reconnect only continues, with sequence 0", desk, {"login", "code"},
       {{"session_params.sid_string", "S1"}, {"session_params.desk_private_key", desk_key}},
       {}, {}, {"true", "true"}, "", {"55 0 " + desk_key + " S1"}, {{"session_params.sid_string", "S1"}}},
      {"empty credentials ask the user first", desk, {"login"}, {}, {}, credentials{"u", password},
       {"true"}, "", {"43", "33 u " + password}, {}, {"credentials asked after 0 plain-text"}},
      {"a rejected web login falls back to the configured credentials", desk, {"login"},
       {{"auth.weblogin", web_token}, {"auth.username", "u"}, {"auth.password", password}},
       {{39, error_reply(rpc::E_PASSWORD)}}, {}, {"true"}, "", {"43", "39 " + web_token, "33 u " + password},
       {{"auth.username", "u"}, {"auth.password", ""}, {"auth.weblogin", ""}}},
      {"an accepted web login needs no password", desk, {"login"},
       {{"auth.weblogin", web_token}, {"auth.username", "u"}, {"auth.password", password}}, {}, {},
       {"true"}, "", {"43", "39 " + web_token}, {{"auth.password", ""}, {"auth.weblogin", ""}}},
      {"a refused retry with a blank in the name adds the hint", desk, {"login"},
       {{"auth.username", "a b"}, {"auth.password", password}}, {{33, error_reply(rpc::E_PASSWORD)}},
       credentials{"a b", password}, {"text"}, blank_hint,
       {"43", "33 a b " + password, "33 a b " + password}, {{"auth.password", password}},
       {"credentials asked after 1 plain-text"}},
      {"a user who declines ends the log-in", desk, {"login"},
       {{"auth.username", "u"}, {"auth.password", password}}, {{33, error_reply(rpc::E_PASSWORD)}}, {},
       {"false"}, "", {"43", "33 u " + password}, {}, {"credentials asked after 1 plain-text"}},
      {"a detached user interface ends the log-in with the accessor's failure", desk, {"detach", "login"},
       {{"auth.username", "u"}, {"auth.password", password}}, {{33, error_reply(rpc::E_PASSWORD)}},
       credentials{"u", password}, {"done", "exception callback"}, "", {"43", "33 u " + password},
       {{"auth.password", password}}},
      {"features frame the log-in", desk, {"login"},
       {{"options.features", "F1"}, {"auth.username", "u"}, {"auth.password", password}}, {}, {},
       {"true"}, "", {"58 F1", "43", "33 u " + password, "59 0"}},
      {"a grant without the tail stores no server and no database id", desk, {"code"}, {},
       {{56, grant_reply("123 456 789", 5, false)}}, {}, {"true"}, "", {"56", "38 "},
       {{"session_params.code", "123 456 789"}, {"session_params.sid_string", "S2"},
        {"session_params.key_string", session_key}, {"session_params.grid_string", "G1"},
        {"session_params.desk_private_key", desk_key}, {"session_params.dbid_string", ""},
        {"session_params.channel_seq", ""}, {"connection.on_server", ""}},
       {"code 123 456 789|S2|G1||"}, {},
       {{{"code", "123 456 789"}, {"grid", "G1"}, {"sid", "S2"}, {"status", "gotcode"}}}},
      {"a detached user interface does not stop the code request", desk, {"detach", "code"}, {},
       {{56, grant_reply("333", 5, false)}}, {}, {"done", "true"}, "", {"56", "38 "},
       {{"session_params.code", "333"}}, {}, {},
       {{{"code", "333"}, {"grid", "G1"}, {"sid", "S2"}, {"status", "gotcode"}}}},
      {"a grant with the tail stores both", desk, {"code"}, {},
       {{56, grant_reply("111", 5, true, 7, "D9")}}, {}, {"true"}, "", {"56", "38 "},
       {{"session_params.dbid_string", "D9"}, {"connection.on_server", "7"}}, {"code 111|S2|G1|7|D9"}, {},
       {{{"code", "111"}, {"dbid", "D9"}, {"grid", "G1"}, {"server", "7"}, {"sid", "S2"}, {"status", "gotcode"}}}},
      {"a resumed session keeps its channel sequence", desk, {"code"},
       {{"session_params.resume_session_string", resume}}, {{50, grant_reply("222", 12, true, 3, "")}}, {},
       {"true"}, "", {"50 " + resume, "38 "},
       {{"session_params.channel_seq", "12"}, {"session_params.resume_session_string", ""},
        {"session_params.dbid_string", ""}, {"connection.on_server", "3"}},
       {"code 222|S2|G1|3|"}, {},
       {{{"code", "222"}, {"grid", "G1"}, {"server", "3"}, {"sid", "S2"}, {"status", "gotcode"}}}},
      {"a refused resume forgets the resume string and tells the watcher", desk, {"code"},
       {{"session_params.resume_session_string", resume}}, {{50, error_reply(rpc::E_NO_SESSION)}}, {},
       {"error_connect"}, no_session_text, {"50 " + resume},
       {{"session_params.resume_session_string", ""}, {"session_params.sid_string", ""}}, {}, {"32768 0"},
       {{{"error", no_session_text}, {"status", "error"}}}},
      {"the proxy notification goes once per session", desk, {"code", "fresh", "code"},
       {{"options.proxy-notification", "A=1"}, {"options.customization", "C1"}},
       {{56, grant_reply("123 456 789", 0, false)}}, {}, {"true", "done", "true"}, "",
       {"56", "38 C1", "24 CODE=123+456+789&A=1", "56", "38 C1"}, {},
       {"code 123 456 789|S2|G1||", "code 123 456 789|S2|G1||"}, {},
       {{{"code", "123 456 789"}, {"grid", "G1"}, {"sid", "S2"}, {"status", "gotcode"}},
        {{"code", "123 456 789"}, {"grid", "G1"}, {"sid", "S2"}, {"status", "gotcode"}}}},
      {"a redirect in the relay's domain repeats at its host", client_side, {"join"}, relay1,
       {{51, resolve_reply("relay2.example.com:443", "S3", 0)}}, {}, {"repeat"}, "", {"51 123||"},
       {{"connect_params.connect", "relay2.example.com"}, {"connect_params.original", "relay2.example.com"},
        {"session_params.sid_string", "S3"}, {"session_params.key_string", session_key},
        {"session_params.channel_seq", "0"}}},
      {"a redirect that is no host name is refused", client_side, {"join"}, relay1,
       {{51, resolve_reply("a b/c", "S3", 0)}}, {}, {"text"}, "it may not use.", {"51 123||"},
       {{"connect_params.connect", ""}, {"connect_params.original", "relay1.example.com"}}},
      {"a redirect outside the relay's domain is refused", client_side, {"join"}, relay1,
       {{51, resolve_reply("", "S3", 0)}, {57, announce_reply("relay.other.org")}},
       {}, {"text"}, "it may not use.", {"51 123||", "57 S3 " + session_key},
       {{"connect_params.connect", ""}, {"connect_params.original", "relay1.example.com"}}},
      {"the announcement's redirect repeats too", client_side, {"join"}, relay1,
       {{51, resolve_reply("", "S3", 0)}, {57, announce_reply("relay3.example.com")}}, {}, {"repeat"}, "",
       {"51 123||", "57 S3 " + session_key}, {{"connect_params.connect", "relay3.example.com"}}},
      {"a fresh client answered sequence 0 stays, no restart", client_side, {"join"}, relay1,
       {{51, resolve_reply("", "S3", 0)}, {57, announce_reply("")}}, {}, {"returned"}, "",
       {"51 123||", "57 S3 " + session_key},
       {{"session_params.channel_seq", "0"}, {"connect_params.connect", ""}}},
      {"a fresh client answered another sequence sees a restart", client_side, {"join"}, relay1,
       {{51, resolve_reply("", "S3", 4)}, {57, announce_reply("")}}, {}, {"returned"}, "",
       {"51 123||", "57 S3 " + session_key}, {{"session_params.channel_seq", "4"}}, {}, {}, {}, true},
      {"a known session with a new id sees a restart", client_side, {"join"},
       with(relay1, {{"session_params.sid_string", "S0"}, {"session_params.key_string", session_key},
                     {"session_params.channel_seq", "3"}}),
       {{51, resolve_reply("", "S3", 3)}, {57, announce_reply("")}}, {}, {"returned"}, "",
       {"51 |S0|" + session_key, "57 S3 " + session_key}, {{"session_params.sid_string", "S3"}}, {}, {}, {},
       true},
      {"a known session unchanged sees none", client_side, {"join"},
       with(relay1, {{"session_params.sid_string", "S3"}, {"session_params.key_string", session_key},
                     {"session_params.channel_seq", "3"}}),
       {{51, resolve_reply("", "S3", 3)}, {57, announce_reply("")}}, {}, {"returned"}, "",
       {"51 |S3|" + session_key, "57 S3 " + session_key}, {{"session_params.channel_seq", "3"}}},
  };
  // The flag is global to the program, so its value is put back after the loop. The checks in
  // between are EXPECTs, which do not leave the function; a failed ASSERT here would skip the
  // restoring.
  const bool instant = vopa::instant_app;
  vopa::instant_app = false;  // the configuration report has its own test
  log_capture log;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    vopa::refc_obj<recording_notification> watcher(new recording_notification);
    vopa::object<login_controller> c = make(r.side, watcher);
    c->answer = r.answer;
    for (const auto& [key, value] : r.config) c->config()->set(key, value);
    script(r.replies);
    // Emptied after the configuration is set, so the counts below concern the steps of this row
    // alone.
    log_capture::clear();

    std::vector<std::string> outcomes;
    std::string thrown;
    // All steps share one text, so a later throw overwrites an earlier one.
    for (const std::string& step : r.steps) outcomes.push_back(run_step(c, step, thrown));

    EXPECT_EQ(outcomes, r.outcomes);
    if (!r.thrown_end.empty()) {
      EXPECT_TRUE(thrown.size() >= r.thrown_end.size() &&
                  thrown.compare(thrown.size() - r.thrown_end.size(), std::string::npos, r.thrown_end) == 0)
          << thrown;
    }
    // Comes before the other checks because it waits until the calls sent asynchronously have
    // arrived; it also clears the record.
    EXPECT_EQ(sent(), r.calls);
    for (const auto& [key, value] : r.after) EXPECT_EQ(c->config()->get(key), value) << key;
    EXPECT_EQ(c->ui, r.ui);
    EXPECT_EQ(watcher->states, r.states);
    EXPECT_EQ(watcher->statuses, r.statuses);
    EXPECT_EQ(log.matching(restart_note).size(), r.restarted ? 1u : 0u);
    // Holds for each row, whether its steps succeed or fail: no password, key, token or resume
    // string may turn up in the log.
    for (const std::string& secret : secrets) EXPECT_EQ(log.matching(secret), std::vector<std::string>{});
    // Takes the fixture's client away from this controller before the next row gives the same
    // client to a new one.
    c->set_rpc({});
  }
  vopa::instant_app = instant;
}

// The instant copy reports its connect configuration to the first relay
// that takes it, once per process.
TEST_F(session_login, the_instant_copy_reports_its_configuration_once) {
  const bool instant = vopa::instant_app;
  vopa::instant_app = true;
  // One complete log-in on a new controller, with the given answer to the configuration report;
  // returns the calls the relay saw.
  const auto login = [&](const std::string& configuration_reply) {
    vopa::object<login_controller> c = make(qor_tesna::session::SESSION_DESK, {});
    c->config()->set("auth.username", "u");
    c->config()->set("auth.password", password);
    c->config()->set("connect_params.httpt_port", "7615,443,80");
    c->config()->set("connect_params.https", "1");
    // Only 25 is scripted, so the password is accepted in any case, and the log-in has to succeed
    // even when the report is refused.
    script({{25, configuration_reply}});
    EXPECT_TRUE(c->rpc_login());
    std::vector<std::string> calls = sent();
    c->set_rpc({});
    return calls;
  };
  const std::vector<std::string> without = {"43", "33 u " + password};
  std::vector<std::string> with = without;
  // The report follows the log-in. From the port list 7615,443,80 with https set it carries 0 and
  // 7615, http off and https on.
  with.push_back("25 0 7615 - https");

  // Another test of this program may have made the report already.
  const std::vector<std::string> first = login(error_reply(rpc::E_ERROR));
  // If this log-in sent the report, the relay refused it with E_ERROR, which must not count as
  // made: the next log-in sends it again and this time has it accepted. Otherwise it was made
  // earlier in the process, and the calls must be the plain two.
  if (first == with) {
    EXPECT_EQ(login(void_reply()), with);  // the refused report is made again
  } else {
    EXPECT_EQ(first, without);
  }
  // On either path the report has been accepted by now, so one more log-in sends 43 and 33 and
  // nothing else.
  EXPECT_EQ(login(void_reply()), without);
  vopa::instant_app = instant;
}

}  // namespace
