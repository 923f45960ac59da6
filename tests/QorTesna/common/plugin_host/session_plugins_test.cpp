// The per-session plug-in manager and plugin_init: one session plug-in per
// registered type and program interface, peer commands for plug-ins, and a
// restarted peer.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "plugin_host/plugin_init_impl.h"
#include "plugin_host/plugin_library_load.h"
#include "plugin_host/plugins.h"
#include "program_fixture.h"
#include "tls/log_capture.h"

namespace {

using namespace program_test;

using SessionPlugins = ProgramFixture;

// The probe counts its live session objects ("probe_session_count").
long long probe_sessions() {
  const qorjson::element counters = qor_tesna::plugin_v4::collect_counters(plugin_abi::g_init_ifc);
  // Stays at -1 when the counter is missing, so that an absent counter cannot pass for a count of
  // zero.
  long long n = -1;
  if (const qorjson::element* value = counters.c_get("probe_session_count")) qorjson::simplify(value, n);
  return n;
}

TEST_F(SessionPlugins, TheProbeIsCreatedOncePerSession) {
  // Loading registers the probe's type with the process-wide init interface, and this has to come
  // before plugin_init, which makes one session plug-in for each registered type.
  ASSERT_EQ(qor_tesna::plugin_v4::load_plugin_library(plugin_abi::g_init_ifc, "probe_1", "probe", QOR_PROBE_GOOD),
            qor_tesna::plugin_v4::library_outcome::loaded);
  log_capture log;
  const program_ref first = program();
  const program_ref second = program();
  first->plugin_init();
  first->plugin_init();
  second->plugin_init();
  // Three plugin_init calls on two programs leave two objects: the repeated call on first makes
  // none and only logs that the probe is already registered.
  EXPECT_EQ(probe_sessions(), 2);
  EXPECT_EQ(log.matching("plugin probe already registered").size(), 1u);
  EXPECT_TRUE(first->plugin_entry("probe").wants_peer) << "the probe announces a version";
  EXPECT_NE(first->get_session_plugin("probe"), second->get_session_plugin("probe"));

  // Clearing touches only this program's plug-in; the one that remains counted belongs to second.
  first->clear();
  EXPECT_EQ(probe_sessions(), 1) << "shut down and let go";
  first->plugin_init();
  EXPECT_EQ(probe_sessions(), 1) << "nothing made after clearing";
}

// A plug-in type's features as published at its registration, against what
// the server lists for it: only with a feature root announced.
TEST_F(SessionPlugins, UnknownFeaturesAreNamedOnlyWithAFeatureRoot) {
  static std::once_flag once;
  // The registration goes into the process-wide init interface and outlasts this case, so it is
  // made once even if the case is repeated in the same process. The factory returns null because
  // only the features matter here, not a working plug-in.
  std::call_once(once, [] {
    plugin_abi::g_init_ifc->register_plugin(
        "featured", [](plugin_abi::session_program_ifc*) -> plugin_abi::session_plugin_ifc* { return nullptr; },
        nullptr);
  });
  qorjson::element published;
  published.make_array().emplace_back().make_string() = "known";
  // Publishes the list ["known"] under the type's name, the side against which the server's
  // features are compared.
  plugin::state(plugin_abi::g_init_ifc->get_state()).state_set("features.featured", published, false);
  for (const bool announced : {false, true}) {
    SCOPED_TRACE(announced);
    log_capture log;
    const vopa::object<test_session> s = managed_session(qor_tesna::session::SESSION_DESK);
    // The server lists known and novel. Only novel is absent from the published list, so it is the
    // one name that may be logged.
    s->set_features("featured", {{"known", "1"}, {"novel", "1"}});
    // Has to be set before plugin_init, which does the checking; without it neither the heading
    // nor an unknown feature is logged.
    if (announced) s->config()->set("options.features", "root");
    manager(*s).program_ifc()->plugin_init();
    EXPECT_EQ(log.matching(" checking features ...").size(), announced ? 1u : 0u);
    EXPECT_EQ(log.matching("unknown feature novel").size(), announced ? 1u : 0u);
    EXPECT_TRUE(log.matching("unknown feature known").empty());
  }
}

TEST_F(SessionPlugins, BindingKeepsOrReplacesTheProgramInterface) {
  const vopa::object<test_session> s = managed_session(qor_tesna::session::SESSION_DESK);
  qor_tesna::plugins& m = manager(*s);
  // This reference keeps the old interface alive after the manager replaces it, so its cleared
  // state can still be examined.
  const program_ref bound = m.program_ifc();
  m.init(s.get(), true);
  EXPECT_EQ(m.program_ifc(), bound) << "the same session keeps it";

  add_plugin(bound, events, "a");
  ASSERT_EQ(bound->connect_socket("a", 52), 1) << "the managed session has no channel";
  // With a channel in place the same connect_socket call changes its result from 1 to 0.
  s->set_channel(vopa::object<vopa::rptSafeChannel>(
      new vopa::rptSafeChannel(false, -2, vopa::object<vopa::rptSafeChannelSink>())));
  ASSERT_EQ(bound->connect_socket("a", 52), 0);
  // Drops what connecting has logged, so the later expectation sees only the teardown.
  events.take();

  // A reconnect clears the bound interface and puts a new one in its place, at the same state node
  // but under a new name.
  m.reconnecting_session();
  const program_ref fresh = m.program_ifc();
  EXPECT_NE(fresh, bound);
  EXPECT_TRUE(bound->is_cleared());
  EXPECT_FALSE(fresh->is_cleared());
  EXPECT_EQ(fresh->node_path, bound->node_path);
  // The number in a name starts after its first eight characters; the replacement must carry the
  // next one.
  const auto number = [](const program_ref& p) { return std::stoll(p->name.substr(8)); };
  EXPECT_EQ(number(fresh), number(bound) + 1);
  // The socket is told that it is closed before its plug-in is shut down.
  EXPECT_EQ(events.take(), (std::vector<std::string>{"a closed", "a shutdown"}));

  m.clear();
  EXPECT_TRUE(fresh->is_cleared());
  EXPECT_EQ(m.program_ifc(), fresh) << "the cleared one stays until replaced";
}

TEST_F(SessionPlugins, PeerCommandsReachTheirPlugins) {
  const vopa::object<test_session> s = managed_session(qor_tesna::session::SESSION_CLIENT);
  qor_tesna::plugins& m = manager(*s);
  vopa::netbuf routed = vopa::netbuf::from_string("for the courier");
  // The target plug-in's name is pushed onto the payload; the manager takes it off again to choose
  // the backlog, so the courier receives only the text.
  vopa::vopa_packet<std::string>::push(routed, std::string("courier"));
  m.forward_to_deskop("fwd_cmd " + routed.to_string());
  // A command without the "fwd_cmd " prefix goes to the desktop plug-in, packed as a string.
  m.forward_to_deskop("remote_control_enable");
  m.forward_to_sysinfo("report");
  const program_ref p = m.program_ifc();
  // No plug-in is connected to take the commands, so they wait in a backlog for each plug-in name,
  // which is read here.
  const std::vector<vopa::netbuf> courier = p->take_command_backlog("courier");
  ASSERT_EQ(courier.size(), 1u);
  EXPECT_EQ(courier[0].to_string(), "for the courier");
  const std::vector<vopa::netbuf> desktop = p->take_command_backlog("desktop");
  ASSERT_EQ(desktop.size(), 1u);
  // Popping consumes the buffer, and the backlog is const, so a copy is read; the size of 0
  // afterwards shows that nothing follows the word.
  vopa::netbuf one = desktop[0];
  std::string word;
  vopa::vopa_packet<std::string>::pop(one, word);
  EXPECT_EQ(word, "remote_control_enable");
  EXPECT_EQ(one.size(), 0);
  const std::vector<vopa::netbuf> sysinfo = p->take_command_backlog("sysinfo");
  ASSERT_EQ(sysinfo.size(), 1u);
  // Unlike the desktop command, this text arrives as it was given, without string packing.
  EXPECT_EQ(sysinfo[0].to_string(), "report");
}

}  // namespace

namespace {

// At each "version" of its peer a desk installs its recording and chat
// transcript hooks into its program interface, once however often it comes;
// a client installs none.
TEST_F(SessionPlugins, ADeskInstallsItsUploadHooksOncePerConnection) {
  for (const auto type : {qor_tesna::session::SESSION_DESK, qor_tesna::session::SESSION_CLIENT}) {
    const vopa::object<test_session> s = managed_session(type);
    qor_tesna::plugins& m = manager(*s);
    const program_ref p = m.program_ifc();
    // Both options are switched on for the client too, so its count of zero comes from the session
    // type and not from a missing option.
    p->session_state.state_set("options.send_chat_live", 1, false);
    p->session_state.state_set("options.send_rec_data", 1, false);
    m.connected();
    // Stands for a repeated "version" from the peer; a second installation would raise the desk's
    // counts to 2.
    m.connected();
    const std::size_t expected = type == qor_tesna::session::SESSION_DESK ? 1 : 0;
    // The callback table is guarded by this mutex, so it is held while the entries are read.
    vopa::rec_lock hold(p->mutex);
    // Indexing adds an empty list for a name that has none, so on a client the size reads as 0.
    for (const char* name : {"chat.live", "rec.data", "rec.clear", "rec.resend"})
      EXPECT_EQ(p->callbacks[name].size(), expected) << name << (expected ? " on a desk" : " on a client");
  }
}

}  // namespace
