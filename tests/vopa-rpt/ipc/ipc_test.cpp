#include "ipc/ipc.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "ipc_test_support.h"
#include "net/net_test_support.h"
#include "tls/log_capture.h"

namespace {

using ipc_test::sun_path_size;
using ipc_test::unix_peer;

// The message as callers build it: the argument pushed before the command.
std::string message_of(const std::string& command, const std::string& argument) {
  vopa::netbuf payload;
  vopa::vopa_packet<std::string>::push(payload, argument);
  vopa::vopa_packet<std::string>::push(payload, command);
  return payload.to_string();
}

std::string bytes(const char* text, std::size_t length) { return std::string(text, length); }

// SIGPIPE at its default disposition, as in a module that leaves signals to
// its host: a send that raised it would end the test program.
class default_sigpipe_scope {
 public:
  default_sigpipe_scope() {
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, &m_old);
  }
  ~default_sigpipe_scope() { ::sigaction(SIGPIPE, &m_old, nullptr); }

 private:
  struct sigaction m_old{};
};

class Ipc : public net_test::descriptor_leak_test {
 protected:
  std::vector<std::string> failures() const { return log.matching("sendCommandEx: "); }

  ipc_test::socket_folder_scope folder;
  log_capture log;
};

TEST_F(Ipc, SendsTheLengthAndThePacketInOneConnection) {
  const struct {
    const char* name;
    std::string command;
    std::string argument;
    std::string wire;
  } cases[] = {
      {"ten-byte argument", "rnr_resign", "0123456789",
       bytes("\x18\0\0\0\0\0\0\0", 8) + "0123456789\x0a\x01" + "rnr_resign\x0a\x01"},
      {"empty argument", "rnr_resign", "",
       bytes("\x0d\0\0\0\0\0\0\0", 8) + bytes("\0", 1) + "rnr_resign\x0a\x01"},
      {"argument with a two-byte length", "rnr_register", std::string(300, 'p'),
       bytes("\x3d\x01\0\0\0\0\0\0", 8) + std::string(300, 'p') + "\x2c\x01\x02" +
           "rnr_register\x0c\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unix_peer peer(folder.socket_of("qor_tesna_helper"), unix_peer::read_all);
    const std::string message = message_of(c.command, c.argument);
    EXPECT_TRUE(vopa::ipc::sendCommand("qor_tesna_helper", message, nullptr));
    const std::string received = peer.received();
    EXPECT_EQ(received, c.wire);

    // The helper's reading: the command comes off first, then the argument.
    std::string payload = received.substr(8);
    std::string command, argument;
    vopa::vopa_packet<std::string>::pop(payload, command);
    vopa::vopa_packet<std::string>::pop(payload, argument);
    EXPECT_EQ(command, c.command);
    EXPECT_EQ(argument, c.argument);
  }
  EXPECT_TRUE(failures().empty());
}

TEST_F(Ipc, ReplyIsLeftUntouched) {
  unix_peer peer(folder.socket_of("helper"), unix_peer::read_all);
  std::string reply = "unchanged";
  EXPECT_TRUE(vopa::ipc::sendCommand("helper", message_of("rnr_resign", "x"), &reply));
  EXPECT_EQ(reply, "unchanged");
}

TEST_F(Ipc, HomeFolderFlagLooksInTheHomeFolder) {
  qor_test::temp_folder home;
  qor_test::env_scope home_variable("HOME", home.path());
  unix_peer at_home(home.file("helper.ipc"), unix_peer::read_all);
  unix_peer in_socket_folder(folder.socket_of("helper"), unix_peer::idle);

  const std::string message = message_of("rnr_register", "/restore/1f.dat");
  EXPECT_TRUE(vopa::ipc::sendCommandEx("helper", message, vopa::ipc::in_home_folder, nullptr));
  EXPECT_EQ(at_home.received().substr(8), message);
  EXPECT_FALSE(in_socket_folder.has_waiting_connection());
}

// A helper that goes away before the message is through: the connection is
// closed on the client with unsent bytes, so the send comes up short or
// fails, and the call reports it. When the peer has closed before a send
// starts, that send would raise SIGPIPE; it happens only in some rounds, so
// there are many.
TEST_F(Ipc, PeerClosingEarlyFails) {
  default_sigpipe_scope sigpipe;
  // Far more than the socket buffers hold, so the client is still sending.
  const std::string message = message_of("rnr_register", std::string(4 << 20, 'a'));
  const struct {
    const char* name;
    unix_peer::behaviour behaviour;
    int rounds;
  } cases[] = {{"closed at once", unix_peer::close_at_once, 50},
               {"closed after the length", unix_peer::close_after_length, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < c.rounds; ++round) {
      log_capture::clear();
      unix_peer peer(folder.socket_of("helper"), c.behaviour);
      ASSERT_FALSE(vopa::ipc::sendCommand("helper", message, nullptr));
      ASSERT_TRUE(peer.accepted());
      ASSERT_EQ(failures().size(), 1u);
    }
  }
}

TEST_F(Ipc, NobodyListeningFailsWithTheSystemErrorInTheLog) {
  const std::string stale = folder.socket_of("stale");
  ipc_test::make_stale_socket(stale);
  const struct {
    const char* name;
    int error;
  } cases[] = {{"missing", ENOENT}, {"stale", ECONNREFUSED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture::clear();
    EXPECT_FALSE(vopa::ipc::sendCommand(c.name, message_of("rnr_resign", "x"), nullptr));
    EXPECT_EQ(failures(),
              std::vector<std::string>{std::string("sendCommandEx: ") + std::strerror(c.error)});
  }
}

// A path that fills the address's path field is used whole.
TEST_F(Ipc, PathFillingTheAddressIsUsedWhole) {
  const std::string name = folder.name_for_length(sun_path_size);
  unix_peer peer(folder.socket_of(name), unix_peer::read_all);
  const std::string message = message_of("rnr_resign", "x");
  EXPECT_TRUE(vopa::ipc::sendCommand(name, message, nullptr));
  EXPECT_EQ(peer.received().substr(8), message);
}

// One byte more is refused: cut to the field, the path would reach the socket
// of another endpoint whose name shares the first bytes.
TEST_F(Ipc, PathTooLongFailsWithoutReachingTheCutPath) {
  const std::string name = folder.name_for_length(sun_path_size + 1);
  const std::string cut = folder.socket_of(name).substr(0, sun_path_size);
  unix_peer other_endpoint(cut, unix_peer::idle);

  EXPECT_FALSE(vopa::ipc::sendCommand(name, message_of("rnr_resign", "x"), nullptr));
  EXPECT_FALSE(other_endpoint.has_waiting_connection());
  const std::vector<std::string> lines = failures();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("longer than " + std::to_string(sun_path_size)), std::string::npos)
      << lines[0];
}

}  // namespace
