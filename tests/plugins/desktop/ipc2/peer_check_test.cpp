// Which peers a server serves: only processes of our own user, and of those
// only the one it was told to expect. A refused peer is closed unread.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ipc2/ipc2.h"
#include "ipc2/link_fixture.h"
#include "ipc2/pipe_server.h"
#include "support/child_process.h"
#include "support/held_clock.h"
#include "tls/log_capture.h"

namespace {

using ipc2_test::frame;
using ipc2_test::raw_client;
using ipc2_test::served_folder;
using namespace std::chrono_literals;

// Once told to go on its standard input, connects (as whichever user it runs
// as), writes a frame and tells what the server did: "refused" (reset, or
// closed before the write), "closed" (read, then closed), "open".
constexpr const char* other_user_client = R"(
import socket, struct, sys
sys.stdin.readline()
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
try:
    s.sendall(struct.pack('=q', 5) + b'hello')
    s.settimeout(10)
    print('closed' if s.recv(1) == b'' else 'data')
except (BrokenPipeError, ConnectionResetError):
    print('refused')
except socket.timeout:
    print('open')
)";

TEST(Ipc2PeerCheck, AnotherUserIsClosedUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as user nobody";
  if (::access("/usr/bin/setpriv", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0)
    GTEST_SKIP() << "needs /usr/bin/setpriv and /usr/bin/python3";
  served_folder served;
  // Open the way for the other user, so that only the server's own check
  // stands between it and the receiver.
  ASSERT_EQ(::chmod(served.folder.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(served.socket_path().c_str(), 0666), 0);

  // The server expects the client's process, so only the user check can
  // refuse it.
  qor_test::piped_child client(
      {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
       "/usr/bin/python3", "-c", other_user_client, served.socket_path()},
      qor_test::piped_child::errors::shown, "", qor_test::piped_child::stdin_mode::writable);
  vopa::ipc2::expect_peer(served.server, client.process().pid());
  ASSERT_TRUE(client.write_input("go\n"));
  EXPECT_EQ(client.finish(ipc2_test::limit), "refused\n");

  // The server goes on serving its own peer.
  vopa::ipc2::expect_peer(served.server, ::getpid());
  raw_client own(served.socket_path());
  ASSERT_TRUE(own.write(frame("own")));
  ASSERT_TRUE(served.receiver->wait_for_messages(1));
  EXPECT_EQ(served.receiver->messages(), std::vector<std::string>{"own"});
  EXPECT_EQ(served.receiver->broken_count(), 0);
}

TEST(Ipc2PeerCheck, AnotherProcessIsClosedUnread) {
  served_folder served;
  vopa::ipc2::expect_peer(served.server, ::getppid());
  {
    raw_client client(served.socket_path());
    ASSERT_TRUE(client.connected);
    client.write(frame("not for you"));
    EXPECT_EQ(client.wait_for_end(), raw_client::end::closed_unread);
  }
  // Told to expect this process again, the server serves it.
  vopa::ipc2::expect_peer(served.server, ::getpid());
  raw_client client(served.socket_path());
  ASSERT_TRUE(client.write(frame("expected")));
  ASSERT_TRUE(served.receiver->wait_for_messages(1));
  EXPECT_EQ(served.receiver->messages(), std::vector<std::string>{"expected"});
  EXPECT_EQ(served.receiver->broken_count(), 0);
}

// A link refused by the server fails its sends once the server closed it,
// without a signal ending the process.
TEST(Ipc2PeerCheck, LinkToARefusingServerFailsItsSends) {
  served_folder served;
  vopa::ipc2::expect_peer(served.server, ::getppid());
  vopa::ipc2::ipc2_socket_link* link = served.connect();
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(qor_test::wait_until(
      [&] { return !vopa::ipc2::send(link, vopa::netbuf::from_string("x"), false); },
      ipc2_test::limit));
  vopa::ipc2::destroy(link);
  EXPECT_TRUE(served.receiver->messages().empty());
}

// A child may connect before its parent has learnt its process id: the
// connection waits for expect_peer.
TEST(Ipc2PeerCheck, PeerConnectingBeforeExpectPeerIsServed) {
  served_folder served(vopa::executor::immediate(), served_folder::peer::none_yet);
  raw_client client(served.socket_path());
  ASSERT_TRUE(client.write(frame("early")));
  vopa::ipc2::expect_peer(served.server, ::getpid());
  ASSERT_TRUE(served.receiver->wait_for_messages(1));
  EXPECT_EQ(served.receiver->messages(), std::vector<std::string>{"early"});
}

// The wait for expect_peer is bounded on the relative clock: once it has run
// out, the peer is closed unread.
TEST(Ipc2PeerCheck, PeerNeverExpectedIsRefusedAfterTheWait) {
  qor_test::held_clock clock{1000};
  served_folder served(vopa::executor::immediate(), served_folder::peer::none_yet);
  raw_client client(served.socket_path());
  ASSERT_TRUE(client.write(frame("early")));
  EXPECT_EQ(client.wait_for_end(200ms), raw_client::end::open);  // still waiting
  // The wait may have begun at any reading of the clock; keep moving it.
  EXPECT_TRUE(qor_test::wait_until(
      [&] {
        clock.advance(vopa::ipc2::ipc2_pipe_server::peer_wait_ms + 1);
        return client.wait_for_end(20ms) == raw_client::end::closed_unread;
      },
      ipc2_test::limit));
  EXPECT_TRUE(served.receiver->messages().empty());
  EXPECT_EQ(served.receiver->broken_count(), 0);
}

// Stopping the server ends a wait for expect_peer at once, even while the
// relative clock stands still.
TEST(Ipc2PeerCheck, StopEndsTheWaitForThePeer) {
  qor_test::held_clock clock{1000};
  served_folder served(vopa::executor::immediate(), served_folder::peer::none_yet);
  raw_client client(served.socket_path());
  ASSERT_TRUE(client.write(frame("early")));
  EXPECT_EQ(client.wait_for_end(200ms), raw_client::end::open);
  served.stop();  // waits for the server's thread to end
  EXPECT_EQ(client.wait_for_end(), raw_client::end::closed_unread);
  EXPECT_TRUE(served.receiver->messages().empty());
}

}  // namespace
