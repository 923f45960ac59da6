// The operations the session program interface offers its plug-ins besides
// sockets: named callbacks, chat lines, switching a peer socket on and off,
// the activity shown to a starting program, and the session's state node.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "notification/notification.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_in_string_map.h"
#include "plugin_abi/xapi_netbuf.h"
#include "program_fixture.h"
#include "tls/log_capture.h"

namespace {

using namespace program_test;

// Calls the program interface the way a plug-in would and checks return codes, the callbacks
// reached and the state left behind. The helpers manage and invoke wrap the raw calls: manage
// hands back the result for the case to judge, while invoke expects 0 itself. Callbacks write into
// the fixture's events log, and take() empties it, so each expectation covers only what happened
// since the previous take(). Work the interface hands to an executor runs only when the case
// drives that pool by hand.
class ProgramOperations : public ProgramFixture {};

// Writes down each call of the callback.
class recording_callback final : public plugin_abi::self_counted<plugin_abi::callback_ifc> {
 public:
  explicit recording_callback(event_log& log, std::string name) : m_log(log), m_name(std::move(name)) {}
  std::int32_t callback(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) override {
    // One entry holds this callback's own name, the name that was invoked and the packet size, so
    // "first x 3" means that first was called for "x" with three bytes.
    m_log.add(m_name + " " + name.str() + " " + std::to_string(data.get().size()));
    return 0;
  }

 private:
  // Held by reference, so the log has to outlive each callback that can still be invoked.
  event_log& m_log;
  const std::string m_name;
};

// Registers c under name when on is true and takes it out when on is false. The result is 0 if the
// table changed and 1 if the request was refused.
std::int32_t manage(const program_ref& p, const std::string& name, plugin_abi::callback_ifc* c, bool on) {
  return p->callback_manage(xapi_in<std::string>(&name), c, on);
}

// The expected 0 does not depend on the callbacks: it also holds when nobody is registered under
// the name and when a callback throws.
void invoke(const program_ref& p, const std::string& name, const vopa::netbuf& data) {
  EXPECT_EQ(p->callback_invoke(xapi_in<std::string>(&name), xapi_in<vopa::netbuf>(&data)), 0);
}

TEST_F(ProgramOperations, NamedCallbacksFollowTheRegistrationRules) {
  const program_ref p = program();
  const vopa_abi::refc_obj<recording_callback> first(new recording_callback(events, "first"));
  const vopa_abi::refc_obj<recording_callback> second(new recording_callback(events, "second"));
  EXPECT_EQ(manage(p, "x", first.get(), true), 0);
  EXPECT_EQ(manage(p, "x", first.get(), true), 1) << "twice";
  // Only the pair of name and callback has to be unique; a second callback under the same name is
  // accepted and is called after the first.
  EXPECT_EQ(manage(p, "x", second.get(), true), 0);
  EXPECT_EQ(manage(p, "y", second.get(), false), 1) << "not registered";
  // The refused removal must not leave an empty entry for "y" in the table.
  EXPECT_EQ(p->callbacks.count("y"), 0u);
  invoke(p, "x", vopa::netbuf::from_string("abc"));
  invoke(p, "nobody", vopa::netbuf());
  // The calls come in registration order, and invoking "nobody" adds nothing.
  EXPECT_EQ(events.take(), (std::vector<std::string>{"first x 3", "second x 3"}));
  EXPECT_EQ(manage(p, "x", first.get(), false), 0);
  invoke(p, "x", vopa::netbuf());
  EXPECT_EQ(events.take(), (std::vector<std::string>{"second x 0"}));
  EXPECT_EQ(manage(p, "x", second.get(), false), 0);
  EXPECT_EQ(p->callbacks.count("x"), 0u) << "an empty name goes";
}

// A callback that lets an exception out breaks the contract: the host
// logs it, calls none after it, passes it on to its own callers and keeps
// it from crossing back into the plug-in that invoked.
TEST_F(ProgramOperations, AnEscapingCallbackEndsTheRound) {
  class throwing final : public plugin_abi::self_counted<plugin_abi::callback_ifc> {
   public:
    std::int32_t callback(xapi_in<std::string>, xapi_in<vopa::netbuf>) override {
      throw vopa::exception("broken callback");
    }
  };
  log_capture log;
  const program_ref p = program();
  const vopa_abi::refc_obj<throwing> bad(new throwing);
  const vopa_abi::refc_obj<recording_callback> after(new recording_callback(events, "after"));
  // The order of these two registrations matters: the throwing callback has to come first, so that
  // an entry from the other one would show that the round went on.
  manage(p, "x", bad.get(), true);
  manage(p, "x", after.get(), true);
  invoke(p, "x", vopa::netbuf());
  // Here the host's own entry point is used, which lets the exception through, whereas
  // callback_invoke above turned the same failure into a plain 0.
  EXPECT_THROW(p->invoke_callbacks("x", vopa::netbuf()), vopa::exception);
  EXPECT_TRUE(events.take().empty());
  // Both rounds log the failure, one through callback_invoke and one through invoke_callbacks,
  // hence two lines.
  EXPECT_EQ(log.matching("bug in common: broken callback line: ").size(), 2u);
  manage(p, "x", bad.get(), false);
  manage(p, "x", after.get(), false);
}

// The map given to chat_line is packed into a buffer and handed to the callbacks named
// "chat.append"; the ear unpacks it again, so the comparison covers the packing as well as the
// routing.
TEST_F(ProgramOperations, AChatLineBecomesChatAppend) {
  const program_ref p = program();
  std::vector<std::map<std::string, std::string>> heard;
  class chat_ear final : public plugin_abi::self_counted<plugin_abi::callback_ifc> {
   public:
    explicit chat_ear(std::vector<std::map<std::string, std::string>>& lines) : m_lines(lines) {}
    std::int32_t callback(xapi_in<std::string>, xapi_in<vopa::netbuf> data) override {
      // pop removes what it reads from the buffer, so it works on a local copy and leaves the
      // caller's data alone.
      vopa::netbuf packet = data.get();
      std::map<std::string, std::string> line;
      vopa::vopa_packet<std::map<std::string, std::string>>::pop(packet, line);
      m_lines.push_back(line);
      return 0;
    }

   private:
    std::vector<std::map<std::string, std::string>>& m_lines;
  };
  const vopa_abi::refc_obj<chat_ear> ear(new chat_ear(heard));
  ASSERT_EQ(manage(p, "chat.append", ear.get(), true), 0);
  const xapi_string_map line = {{"text", "hi"}, {"tag", "t"}};
  const xapi_string_map empty;
  EXPECT_EQ(p->chat_line(xapi_in<xapi_string_map>(&line)), 0);
  // A line without fields is not dropped: it arrives as an empty map and counts as the second call
  // heard.
  EXPECT_EQ(p->chat_line(xapi_in<xapi_string_map>(&empty)), 0);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], line);
  EXPECT_TRUE(heard[1].empty());
  manage(p, "chat.append", ear.get(), false);
}

// A desk plug-in switches its peer socket off and on; switching it on from
// off asks for plugin_init once. The client end ignores both.
TEST_F(ProgramOperations, SocketEnableTable) {
  // Each row passes its calls to socket_enable in order and then compares the table entry and the
  // number of plugin_init runs. Calls {0, 1} end at "1" with one init, because the entry went from
  // off to on. Calls {1, 0} also end at "1" with one init, because an off that follows an on is
  // ignored.
  const struct row {
    const char* what;
    qor_tesna::session::session_type type;
    std::vector<std::int32_t> calls;
    // An empty text means that there is no entry at all, which differs from "0", an entry that is
    // switched off.
    const char* table;  // the socket-enabled entry afterwards: "", "0" or "1"
    int inits;
  } rows[] = {
      {"off", qor_tesna::session::SESSION_DESK, {0}, "0", 0},
      {"on from nothing", qor_tesna::session::SESSION_DESK, {1}, "1", 1},
      {"off then on", qor_tesna::session::SESSION_DESK, {0, 1}, "1", 1},
      {"on then off stays on", qor_tesna::session::SESSION_DESK, {1, 0}, "1", 1},
      {"on twice", qor_tesna::session::SESSION_DESK, {1, 1}, "1", 1},
      {"client end", qor_tesna::session::SESSION_CLIENT, {0, 1}, "", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    owner->set_type(r.type);
    // A new program for each row, so that the table and the init counter start empty.
    vopa::refc_obj<pass_test::observed_program> p(new pass_test::observed_program(owner.get(), "program_test.enable"));
    p->init_executor_override = status_pool.as_executor();
    for (std::int32_t on : r.calls) p->socket_enable("x", on);
    // The requested plugin_init waits on this pool until it is driven; reading the counter earlier
    // would miss it.
    status_pool.execute_tasks();
    const int inits = p->inits.load();
    const auto it = p->socket_enabled.find("x");
    EXPECT_EQ(it == p->socket_enabled.end() ? "" : it->second ? "1" : "0", std::string(r.table));
    EXPECT_EQ(inits, r.inits);
  }
}

// What the starting program's notification files get from set_activity.
class recording_notification final : public qor_tesna::notification_i {
 public:
  // Keeps each write as "state value", for example "70 0", so that one comparison checks both
  // numbers and their order.
  void write_state(unsigned long long state, unsigned long long value) override {
    states.push_back(std::to_string(state) + " " + std::to_string(value));
  }
  bool slot_enabled() override { return true; }
  void write_status(const std::map<std::string, std::string>& fields) override { statuses.push_back(fields); }
  std::vector<std::string> states;
  std::vector<std::map<std::string, std::string>> statuses;
};

TEST_F(ProgramOperations, ActivityReachesTheNotificationFiles) {
  const vopa::refc_obj<recording_notification> files(new recording_notification);
  vopa::refc_obj<qor_tesna::configuration_i> config = qor_tesna::configuration_simple("program_test.activity");
  // The session receives the recorder here, and set_activity reaches it through the session.
  owner->init(config, files);
  const program_ref p = program();
  EXPECT_EQ(p->set_activity(true, true, false), 0);
  EXPECT_TRUE(files->states.empty()) << "nothing while the peer is not connected";
  owner->set_link_up(true);
  EXPECT_EQ(p->set_activity(true, true, false), 0);
  EXPECT_EQ(p->set_activity(false, true, true), 0);
  // The flags (true, true, false) give state 70 with streaming and control. The flags (false,
  // true, true) give 74 with viewing alone: the second flag is set again, yet no control field
  // appears.
  EXPECT_EQ(files->states, (std::vector<std::string>{"70 0", "74 0"}));
  ASSERT_EQ(files->statuses.size(), 2u);
  EXPECT_EQ(files->statuses[0],
            (std::map<std::string, std::string>{{"status", "connected"}, {"streaming", "true"}, {"control", "true"}}));
  EXPECT_EQ(files->statuses[1], (std::map<std::string, std::string>{{"status", "connected"}, {"viewing", "true"}}));
  owner->set_link_up(false);
}

TEST_F(ProgramOperations, SessionFacts) {
  const program_ref p = program();
  const std::string root;
  EXPECT_EQ(p->get_state(xapi_in<std::string>(&root)), p->get_state(xapi_in<std::string>(&root)));
  // Repeated calls return the same pointer, the one held by the program's own session state, and
  // not a new node for each call.
  EXPECT_EQ(p->get_state(xapi_in<std::string>(&root)), p->session_state.ifc.get_or_null());
  EXPECT_EQ(p->version(), 4);
  EXPECT_EQ(p->is_desk(), 1);
  EXPECT_EQ(p->is_client(), 0);
  EXPECT_EQ(p->reserved_7(), 0);
  // Filled beforehand, so the check below passes only if the call really overwrites the text.
  std::string text = "left over";
  EXPECT_EQ(p->reserved_10(xapi_out<std::string>(&text)), 0);
  EXPECT_EQ(text, "");
  // An interface without a session must still answer: both type questions give 0, sending reports
  // 1 for not sent, and frame_alloc returns null.
  vopa::refc_obj<session_program_ifc_imp> no_session(new session_program_ifc_imp(nullptr, "program_test.none"));
  EXPECT_EQ(no_session->is_desk(), 0);
  EXPECT_EQ(no_session->is_client(), 0);
  const vopa::netbuf data = vopa::netbuf::from_string("x");
  EXPECT_EQ(no_session->send_session_data(xapi_in<vopa::netbuf>(&data)), 1);
  EXPECT_EQ(no_session->frame_alloc(xapi_in<std::string>(&root), vopa_abi::Size{1, 1}, nullptr), nullptr)
      << "no front end";
}

}  // namespace
