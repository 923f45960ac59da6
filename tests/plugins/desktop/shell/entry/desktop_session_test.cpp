// The session object the plug-in type's factory makes: what it answers the
// host, the program interface it holds and lets go, and its counter.
#include "entry/desktop_session.h"

#include <gtest/gtest.h>

#include "context/desktop_counters.h"
#include "plugin_abi/refc_obj.h"
#include "recording_host.h"
#include "shell_fixture.h"
#include "socket/desktop_socket.h"
#include "tls/log_capture.h"

namespace {

class DesktopSession : public testing::Test {
 protected:
  DesktopSession() : program(new qor_test::recording_program(journal, new qor_test::recording_state(journal, "s"))) {}

  qor_test::journal journal;
  vopa_abi::refc_obj<qor_test::recording_program> program;
};

TEST_F(DesktopSession, TheFactoryGivesAnUnownedCountedSessionThatHoldsTheProgram) {
  const std::int32_t sessions = desktop::counters().session_count.load();
  plugin_abi::session_plugin_ifc* made = desktop::desktop_session::create(program.get());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(static_cast<desktop::desktop_session*>(made)->references(), 0) << "the host's add_ref owns it";
  EXPECT_EQ(program->references(), 2);
  EXPECT_EQ(desktop::counters().session_count.load(), sessions + 1);
  {
    const vopa_abi::refc_obj<plugin_abi::session_plugin_ifc> session(made);
    EXPECT_EQ(session->version(), 2);
    EXPECT_EQ(session->init(), 10);
    EXPECT_EQ(session->init(), 10);
    EXPECT_EQ(session->start(), 0);
    EXPECT_EQ(session->shutdown(), 0);
    EXPECT_EQ(program->references(), 1) << "shutdown lets the program go";
    EXPECT_EQ(session->shutdown(), 0);
    // No socket once the session's program is gone.
    EXPECT_EQ(session->create_socket(nullptr), nullptr);
  }
  EXPECT_EQ(desktop::counters().session_count.load(), sessions);
}

TEST_F(DesktopSession, ReleasedWithoutShutdownItLetsTheProgramGo) {
  {
    const vopa_abi::refc_obj<plugin_abi::session_plugin_ifc> session(desktop::desktop_session::create(program.get()));
    EXPECT_EQ(program->references(), 2);
  }
  EXPECT_EQ(program->references(), 1);
  // A factory call without a program still makes a session.
  const vopa_abi::refc_obj<plugin_abi::session_plugin_ifc> bare(desktop::desktop_session::create(nullptr));
  EXPECT_EQ(bare->init(), 10);
}

TEST_F(DesktopSession, EveryRemoteVersionIsTakenAndLogged) {
  const vopa_abi::refc_obj<plugin_abi::session_plugin_ifc> session(desktop::desktop_session::create(program.get()));
  for (const std::int32_t version : {0, -7, 1, 2, 9, 10, 11, 2147483647}) {
    log_capture log;
    EXPECT_EQ(session->set_remote_version(version), 1) << version;
    EXPECT_EQ(log.ending("desktop: remote ver: " + std::to_string(version)).size(), 1u) << version;
  }
}

}  // namespace

namespace {

using shell_test::ShellFixture;

// The session opens a real desktop socket with the peer's version as it
// knows it: the socket's first messages go out, on the session channel for
// every version, and the socket is counted while the host holds it.
class SessionSocket : public ShellFixture {};

TEST_F(SessionSocket, CreateSocketOpensACountedDesktopSocketWithThePeersVersion) {
  for (const std::int32_t version : {0, 1, 9, 10}) {
    SCOPED_TRACE(version);
    program = vopa_abi::refc_obj<shell_test::fake_program>(new shell_test::fake_program(root, false, settings));
    const vopa_abi::refc_obj<plugin_abi::session_plugin_ifc> session(
        desktop::desktop_session::create(program.get()));
    if (version != 0) session->set_remote_version(version);
    const std::int32_t sockets = desktop::counters().socket_count.load();
    plugin_abi::socket_sink* made = session->create_socket(transport.get());
    ASSERT_NE(made, nullptr);
    socket = static_cast<desktop::desktop_socket*>(made);
    host = vopa_abi::refc_obj<plugin_abi::socket_sink>(made);
    EXPECT_EQ(desktop::counters().socket_count.load(), sockets + 1);

    const std::vector<shell_test::command> sent = commands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().word, "module_whiteboard");
    EXPECT_EQ(sent.back().word, "ready");
    for (const shell_test::command& c : sent) EXPECT_FALSE(c.on_socket) << c.word;
    EXPECT_EQ(node_text("whiteboard_timeout"), "10");
    // Shut down, the session opens no more sockets; the open one lives on.
    session->shutdown();
    EXPECT_EQ(session->create_socket(transport.get()), nullptr);
    EXPECT_EQ(desktop::counters().socket_count.load(), sockets + 1);
    close();
    EXPECT_EQ(desktop::counters().socket_count.load(), sockets);
  }
}

}  // namespace
