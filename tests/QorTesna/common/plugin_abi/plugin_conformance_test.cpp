/*
 * Loads several builds of a probe plug-in and checks that calls cross the binary interface between
 * host and plug-in in both directions. The host's recording objects note each arriving call in a
 * journal, while the probe logs what reaches it and what its own calls return; the tests compare
 * both records, in order, with expected lists. A fixture loads the good build and runs its entry
 * point before each of its tests, so the loading calls are already recorded when a test body
 * begins. The remaining tests take the probe's variants through opening, entry and a callback that
 * throws.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"
#include "os/auto_lib.h"
#include "plugin_abi/load_plugin.h"
#include "plugin_host/state_ifc_impl.h"
#include "plugin_state/state.h"
#include "recording_host.h"
#include "tls/log_capture.h"

namespace {

using lines = std::vector<std::string>;
using qor_test::journal;
using qor_test::recording_init;

// The probe's own log lines, which reach the host's log under "probe" once
// the probe's runtime copy has passed them on.
lines probe_lines(const riro::auto_lib& library, const log_capture& log) {
  // A build that does not export this function gives null; the flush is then skipped and only
  // lines already in the host's log are returned.
  auto flush = reinterpret_cast<void (*)()>(::dlsym(library.handle(), "qor_probe_flush_log"));
  if (flush) flush();
  lines out;
  for (const std::string& line : log.matching("probe: ")) {
    // The text could also stand in the middle of another line, so only lines beginning with it
    // count. The prefix has 7 characters: "probe: loaded" becomes "loaded".
    if (line.rfind("probe: ", 0) == 0) out.push_back(line.substr(7));
  }
  return out;
}

// Line by line, so a shifted slot shows where the records part.
void expect_lines(const lines& actual, const lines& expected) {
  for (std::size_t i = 0; i < actual.size() || i < expected.size(); ++i) {
    const std::string a = i < actual.size() ? actual[i] : "<none>";
    const std::string e = i < expected.size() ? expected[i] : "<none>";
    if (a != e) {
      std::string all;
      for (const std::string& line : actual) all += "\n  " + line;
      ADD_FAILURE() << "line " << i << ": got \"" << a << "\", expected \"" << e << "\"; all lines:" << all;
      // Stops at the first difference: one shifted call would make every later line differ as
      // well, and the failure already prints the whole record.
      return;
    }
  }
}

// Looks up the entry point by its exported name; the result is null when the library has none, so
// callers test it before the call.
load_plugin_v4_fn entry_of(const riro::auto_lib& library) {
  return reinterpret_cast<load_plugin_v4_fn>(::dlsym(library.handle(), load_plugin_v4_name));
}

vopa::netbuf buffer(const std::string& text) {
  vopa::netbuf b;
  b.append(text);
  return b;
}

// Takes the buffer's address, so the buffer must last through the call. A temporary, as in
// view(buffer("ping")), lives until the full expression ends, which covers the call it is passed
// to.
xapi_in<vopa::netbuf> view(const vopa::netbuf& b) { return xapi_in<vopa::netbuf>(&b); }

// The probe, a module of its own built against the same headers, calls
// every slot of the host's objects and the host calls every slot of the
// probe's; each side records what arrived where. A reordered slot, an
// inserted virtual destructor or a wrong second-base thunk shows as a wrong
// line in one of the two records.
class SlotConformance : public testing::Test {
 protected:
  // A failed ASSERT_ in SetUp keeps the test body from running, so the tests can rely on a loaded
  // and registered probe.
  void SetUp() override {
    ASSERT_NE(m_entry, nullptr);
    ASSERT_EQ(m_entry(&m_init), 0);
  }

  // The order of these members matters: m_init refers to the journal, the log capture must exist
  // before the library opens, and m_entry is looked up in the opened library. They are destroyed
  // in the opposite order.
  journal m_journal;
  recording_init m_init{m_journal};
  log_capture m_log;
  riro::auto_lib m_library{QOR_PROBE_GOOD, false};
  load_plugin_v4_fn m_entry = entry_of(m_library);
};

TEST_F(SlotConformance, LoadingBindsTheRuntimeAndRegistersTypeAndCounters) {
  // The whole list is compared, so the order is part of the check: the interface table is fetched
  // first, both counters come next and the plug-in is registered last.
  EXPECT_EQ(m_journal.take(), (lines{"init.get_api", "init.register_counter probe_session_count 0",
                                     "init.register_counter probe_socket_count 0",
                                     "init.register_plugin probe create info"}));
  // The probe's log line went through its runtime copy to the host's log.
  EXPECT_EQ(probe_lines(m_library, m_log), (lines{"loaded"}));
  // Its info, packed by its own copy of the element code, decodes here.
  ASSERT_NE(m_init.info("probe"), nullptr);
  // The call sets the size; -1 is a start value that cannot pass for a real length.
  std::int32_t size = -1;
  const char* bytes = m_init.info("probe")(size);
  ASSERT_NE(bytes, nullptr);
  vopa::netbuf packed;
  packed.append(bytes, size);
  qorjson::element info;
  info.pop(packed, false);
  // Comparing the text checks names, nesting and types together: "a" must come back as the number
  // 1 and "b" as the string "on".
  EXPECT_EQ(info.to_javascript(),
            R"({"features":{"a":1,"b":"on"},"info":{"name":"probe","version":"1.2"}})");
}

TEST_F(SlotConformance, BothDirectionsSlotBySlot) {
  // Throws away the calls made while loading, so that the journal starts with this test's own
  // calls.
  m_journal.take();
  // The probe's waiting lines are brought over before the log is cleared; otherwise "loaded" could
  // arrive later and shift the record by one line.
  probe_lines(m_library, m_log);
  m_log.clear();
  auto* program = new qor_test::recording_program(m_journal, new qor_test::recording_state(m_journal, "sessions.3"));
  // The holders stand outside the inner block, so the program and the transport outlive the
  // plug-in and the sink that use them. The raw pointers are for calls to the recording classes'
  // own methods.
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> hold_program(program);
  auto* trans = new qor_test::recording_trans(m_journal);
  vopa_abi::refc_obj<plugin_abi::socket_trans> hold_trans(trans);
  auto* session_counter = m_init.counters().at("probe_session_count");
  auto* socket_counter = m_init.counters().at("probe_socket_count");
  {
    // The inner block releases the plug-in at its end, so that "session.destroyed" is logged and
    // the session counter is back at 0 before the records are compared.
    vopa_abi::refc_obj<plugin_abi::session_plugin_ifc> plugin(m_init.create("probe")(program));
    EXPECT_EQ(session_counter->load(), 1);
    EXPECT_EQ(plugin->version(), 2);
    // Called twice on purpose: a repeated init must give the same answer, and both calls must show
    // in the probe's record.
    EXPECT_EQ(plugin->init(), 2);
    EXPECT_EQ(plugin->init(), 2);
    EXPECT_EQ(plugin->set_remote_version(3), 1);
    EXPECT_EQ(plugin->set_remote_version(0), 0);
    vopa_abi::refc_obj<plugin_abi::socket_sink> sink(plugin->create_socket(trans));
    EXPECT_EQ(socket_counter->load(), 1);
    EXPECT_EQ(sink->version(), 1);
    sink->connected();
    sink->reserved_5();
    // The probe sends these bytes back, which the journal shows as "trans.send ping" ahead of the
    // calls of the exercise.
    sink->received(view(buffer("ping")));
    sink->command(view(buffer("cmd")));
    plugin->start();
    // The probe registered this callback with the program earlier, the first line of the host's
    // list. Calling it makes the probe go through the host's slots one after the other.
    plugin_abi::callback_ifc* exercise = program->callback("probe.exercise");
    ASSERT_NE(exercise, nullptr);
    const std::string name = "probe.exercise";
    exercise->callback(xapi_in<std::string>(&name), view(buffer("go")));
    // Closing and releasing are separate steps, recorded as "sink.closed" and then
    // "sink.destroyed"; the socket counter must be 0 after the second while the session still
    // lives.
    sink->closed();
    sink.reset();
    EXPECT_EQ(socket_counter->load(), 0);
    plugin->shutdown();
  }
  EXPECT_EQ(session_counter->load(), 0);

  // Each line names the object, the slot and the arguments as they arrived. A state's path stands
  // in brackets: "state[].get_state_ifc probe" is asked of the root, and the following calls reach
  // "state[probe]". The list must follow the order in which the probe makes its calls, so a new
  // call belongs at its place in the sequence.
  const lines host_side = {
      "program.callback_manage probe.exercise 1", "trans.send ping", "init.version", "init.get_api",
      "init.reserved_2", "init.translate ctx source 0", "init.reserved_4", "init.get_state",
      "init.reserved_6", "init.translate_args ctx %2%-%1% 1=a,2=b 0",
      "init.register_plugin probe null null", "init.callback_manage probe.global null 0",
      "init.callback_invoke probe.global global data", "init.register_counter probe_late_count 4",
      "init.get_state", "state[].get_state_ifc probe", "state[probe].version",
      "state[probe].get_state_ifc k", "state[probe].clone", "state[probe].state_set k \"v\" 0",
      "state[probe].state_get k", "state[probe].state_get_size k", "state[probe].state_del k",
      "state[probe].state_notify_manage k 1 1", "state[probe].state_callback_manage_v1 k 1",
      "state[probe].state_callback answered 0 value \"handled\"",
      "state[probe].state_callback_invoke_v1 k \"v\"", "state[probe].state_callback_manage k 0 1",
      "state[probe].state_settings_init", "state[probe].state_settings_get_str k 7",
      "state[probe].state_settings_set_str k on 7", "state[probe].state_settings_get k 7",
      "state[probe].state_settings_set k \"v\" 7", "state[probe].state_settings_erase k 7",
      "state[probe].state_callback_invoke k \"v\" 1", "program.version", "program.get_state ",
      "program.callback_manage probe.session 1",
      "program.callback_invoke probe.session session data", "program.connect_socket probe 5",
      "program.reserved_7", "program.is_client", "program.is_desk", "program.reserved_10",
      "program.send_session_data session data", "program.frame_alloc probe.frame 640x480",
      "frame.version", "frame.close", "frame.fill_rect 1,2,3,4 16711935",
      "frame.put_pixels 1,2,3,4 9 16", "frame.copy_rect 1,2,3,4 5 6",
      "frame.copy_frame 1,2,3,4 self", "frame.present_simple", "frame.get_buffer",
      "frame.read_pixels 1,2,3,4 16", "frame.set_display_flag 1", "frame.set_cursor 32x16 7 8 9",
      "frame.present", "program.file_select mode=open", "program.chat_line text=hi",
      "program.set_activity 1 0 1", "program.get_instance_path",
      "program.connect_file_save /tmp/probe", "program.connect_file_clear",
      "program.socket_enable probe 1", "trans.version", "trans.send hello", "trans.unsent_bytes",
      "program.callback_manage probe.exercise 0",
  };
  expect_lines(m_journal.take(), host_side);

  // Text after "=" is what the probe got back from the host. A result is logged once its call has
  // returned, so a call back into the probe stands before it: "notify x.y" comes ahead of
  // "state.state_notify_manage=0", and "presented" ahead of "frame.present=0".
  const lines probe_side = {
      "session.version", "session.init", "session.init", "session.set_remote_version 3",
      "session.set_remote_version 0", "session.create_socket", "sink.version", "sink.connected",
      "sink.reserved_5", "sink.received ping", "sink.command cmd", "session.start",
      "callback probe.exercise go", "init.version=5", "init.get_api=table", "init.reserved_2=0",
      "init.translate=0 ctx|source", "init.reserved_4=1", "init.get_state=root",
      "init.reserved_6=1", "init.translate_args=0 ctx|%2%-%1%", "init.register_plugin=1",
      "init.callback_manage=0", "init.callback_invoke=0", "init.register_counter",
      "state.version=5", "state.clone=node", "state.state_set=0", "state.state_get=1 \"got\"",
      "state.state_get_size=7", "state.state_del=0", "notify x.y", "state.state_notify_manage=0",
      "state_callback probe.k \"called\"", "state.state_callback_manage_v1=0",
      "state.state_callback_invoke_v1 value \"v1\"", "state.state_callback_manage=0",
      "state.state_settings_init=0", "state.state_settings_get_str=0 str 6",
      "state.state_settings_set_str=1", "state.state_settings_get=0 \"setting\" 2",
      "state.state_settings_set=1", "state.state_settings_erase=2",
      "state.state_callback_invoke failed no handler", "program.version=4",
      "program.get_state=node", "program.callback_manage=0", "program.callback_invoke=0",
      "program.connect_socket=0", "program.reserved_7=0", "program.is_client=1",
      "program.is_desk=0", "program.reserved_10=0 []", "program.send_session_data=0", "input.level",
      "input.pointer 10 20 1", "input.key 65 3", "input.op5 1", "input.op6 0", "input.op7",
      "input.key_event 6 65 2 a", "input.pointer_ext 1200 0 0", "input.key_sequence 1307",
      "input.op11", "input.key_event_ext 7 66 4 b 30 40", "input.op13 99",
      "program.frame_alloc=frame", "frame.version=4", "frame.close=0", "frame.fill_rect=0",
      "frame.put_pixels=0", "frame.copy_rect=0", "frame.copy_frame=0", "frame.present_simple=0",
      "frame.get_buffer=memory", "frame.read_pixels=0", "frame.set_display_flag=0",
      "frame.set_cursor=0", "presented", "frame.present=0",
      "program.file_select=0 file=/tmp/a,folder=/tmp", "program.chat_line=0",
      "program.set_activity=0", "program.get_instance_path=0 /instance",
      "program.connect_file_save=1 untouched", "program.connect_file_clear=0",
      "program.socket_enable", "trans.version=2", "trans.send=0", "trans.unsent_bytes=8388608",
      "exercise done", "sink.closed",
      "sink.destroyed", "session.shutdown", "session.destroyed",
  };
  expect_lines(probe_lines(m_library, m_log), probe_side);
}

// The probe's handler, built on its own copy of the state library, answers
// a call the host makes through the real state tree: the key as registered
// on the session's node, the answer back through the host's future.
TEST_F(SlotConformance, TheProbesStateHandlerAnswersThroughTheTree) {
  // The node goes into the real state tree, so it has a name of its own that other tests' entries
  // do not share.
  const std::string root = "conformance_proxy";
  auto* program = new qor_test::recording_program(m_journal, qor_tesna::plugin_v4::make_state_ifc(root));
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> hold_program(program);
  vopa_abi::refc_obj<plugin_abi::session_plugin_ifc> plugin(m_init.create("probe")(program));
  plugin_abi::callback_ifc* session = program->callback("probe.exercise");
  ASSERT_NE(session, nullptr);
  // The registered callback chooses its work by name: with "probe.proxy" the probe sets up its
  // state handler instead of going through the slots.
  const std::string name = "probe.proxy";
  ASSERT_EQ(session->callback(xapi_in<std::string>(&name), view(buffer(""))), 0);

  // This view starts at the root of the tree, so the key needs the full path
  // "conformance_proxy.probe.ask". The handler was registered below the session's node and sees
  // "probe.ask", which gives the answer "probe:probe.ask=x".
  const plugin::state document(qor_tesna::plugin_v4::make_state_ifc(""));
  qorjson::element value;
  value.make_string() = "x";
  EXPECT_EQ(probe_values::outcome(document.state_callback_invoke(root + ".probe.ask", value, false)),
            "value \"probe:probe.ask=x\"");
  // The plug-in object is still held here, so it is shutdown() and not its destruction that must
  // take the handler away.
  plugin->shutdown();
  EXPECT_EQ(probe_values::outcome(document.state_callback_invoke(root + ".probe.ask", value, false)),
            "failed no handler") << "the probe let its handler go at shutdown";
}

// Each variant of the probe against the loader's two steps: the open with
// immediate binding, then the entry point.
TEST(ProbeVariants, OpenAndEntryOutcomes) {
  struct row {
    const char* name;
    const char* path;
    bool opens;
    bool has_entry;
    // Compared only when there is an entry point; in the other rows the 0 merely fills the place.
    int result;
    lines journal;
  };
  // A failing entry point does not undo its registrations: the third row returns 1 with the same
  // journal as the good build. The throwing build also loads like the good one, as it throws only
  // when its callback is called.
  const std::vector<row> rows = {
      {"good", QOR_PROBE_GOOD, true, true, 0,
       {"init.get_api", "init.register_counter probe_session_count 0",
        "init.register_counter probe_socket_count 0", "init.register_plugin probe create info"}},
      {"init returns 1", QOR_PROBE_INIT_FAILS, true, true, 1, {"init.get_api"}},
      {"registers then returns 1", QOR_PROBE_REGISTERS_THEN_FAILS, true, true, 1,
       {"init.get_api", "init.register_counter probe_session_count 0",
        "init.register_counter probe_socket_count 0", "init.register_plugin probe create info"}},
      {"no entry", QOR_PROBE_NO_ENTRY, true, false, 0, {}},
      {"throwing callback", QOR_PROBE_THROWS_INT, true, true, 0,
       {"init.get_api", "init.register_counter probe_session_count 0",
        "init.register_counter probe_socket_count 0", "init.register_plugin probe create info"}},
      {"unresolved symbol", QOR_PROBE_UNRESOLVED, false, false, 0, {}},
      {"not ELF", QOR_PROBE_NOT_ELF, false, false, 0, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    log_capture log;
    // A new journal and host object for each row keep the calls of one build out of the next one's
    // record.
    journal j;
    recording_init init(j);
    // A failed open must both throw and leave exactly one log line with the path; no library
    // exists afterwards, so the remaining checks are passed over.
    if (!r.opens) {
      EXPECT_THROW(riro::auto_lib(r.path, false), vopa::exception);
      EXPECT_EQ(log.matching(std::string("dlopen: error loading ") + r.path).size(), 1u);
      continue;
    }
    riro::auto_lib library(r.path, false);
    load_plugin_v4_fn entry = entry_of(library);
    // Comparing with has_entry makes an unexpected entry point fail as well as an absent one.
    ASSERT_EQ(entry != nullptr, r.has_entry);
    if (!entry) continue;
    EXPECT_EQ(entry(&init), r.result);
    EXPECT_EQ(j.take(), r.journal);
    // Whatever the entry answered, the library stays mapped.
    EXPECT_NE(::dlopen(r.path, RTLD_NOW | RTLD_NOLOAD), nullptr);
  }
}

TEST(ProbeVariants, AnUnresolvedSymbolFailsAtTheOpenWithTheLoadersReason) {
  // Created before the open, because the reason is logged while the open fails.
  log_capture log;
  EXPECT_THROW(riro::auto_lib(QOR_PROBE_UNRESOLVED, false), vopa::exception);
  const lines found = log.matching("qor_probe_missing_symbol");
  // Must be an ASSERT_, since the next line reads found[0]. The single line names the symbol and
  // carries the dynamic linker's own words.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].find("undefined symbol"), std::string::npos) << found[0];
}

// The throwing variant's callback lets an int out of its module; only a
// catch of every type stops it, as the host's dispatchers do.
TEST(ProbeVariants, AnIntThrownByAPlugInCallbackIsCaughtAsAnyType) {
  journal j;
  recording_init init(j);
  riro::auto_lib library(QOR_PROBE_THROWS_INT, false);
  ASSERT_EQ(entry_of(library)(&init), 0);
  auto* program = new qor_test::recording_program(j, new qor_test::recording_state(j, "sessions.1"));
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> hold_program(program);
  vopa_abi::refc_obj<plugin_abi::session_plugin_ifc> plugin(init.create("probe")(program));
  plugin_abi::callback_ifc* callback = program->callback("probe.exercise");
  ASSERT_NE(callback, nullptr);
  const std::string name = "probe.exercise";
  bool caught_int = false;
  try {
    // The plug-in throws inside its own module, and the exception has to travel through the
    // interface call into this one.
    callback->callback(xapi_in<std::string>(&name), view(buffer("go")));
  } catch (const std::exception&) {
    // This handler comes first so that an exception of the wrong type is told apart; an int does
    // not derive from std::exception and must pass it by.
    FAIL() << "an int arrived as a std::exception";
  } catch (...) {
    caught_int = true;
  }
  EXPECT_TRUE(caught_int);
  // The exception leaves the session in place, and it is still shut down in the ordinary way
  // before its handle goes.
  plugin->shutdown();
}

}  // namespace
