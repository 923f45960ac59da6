// The connections a full relay turns away, over socket pairs driven the way
// the accepting thread drives them: a client that speaks is answered, what
// it sends is dropped, its close ends the connection, and beyond the bound
// the oldest kept one is answered and closed at once.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/relay/refused_connections.h"

namespace standin {
namespace {

// One pair: the relay's end goes to the refused connections, the test keeps
// the client's.
struct client_end {
  client_end() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    fd = ends[0];
    relay_fd = ends[1];
  }
  ~client_end() {
    if (fd >= 0) ::close(fd);
  }
  void send(const std::string& bytes) {
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // What has come so far and whether the relay has closed its end.
  std::string received(bool& closed) {
    std::string all;
    char chunk[256];
    closed = false;
    for (;;) {
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got > 0) {
        all.append(chunk, static_cast<std::size_t>(got));
        continue;
      }
      closed = got == 0;
      return all;
    }
  }
  int fd = -1;
  int relay_fd = -1;
};

// One pass of the accepting thread over the kept connections.
void poll_once(refused_connections& refused) {
  std::vector<pollfd> entries;
  refused.add_to(entries);
  ASSERT_GE(::poll(entries.data(), entries.size(), 1000), 0);
  refused.handle(entries.data(), entries.size());
}

TEST(RefusedConnections, AClientThatSpeaksIsAnsweredAndItsCloseEndsTheConnection) {
  refused_connections refused;
  client_end client;
  refused.refuse(client.relay_fd);
  bool closed = true;
  EXPECT_EQ(client.received(closed), "");
  EXPECT_FALSE(closed) << "nothing before the client speaks";

  client.send("MUXV2 / HTTP/1.0\r\n\r\n");
  poll_once(refused);
  EXPECT_EQ(client.received(closed), std::string(refused_connections::answer));
  client.send("more that is dropped");
  poll_once(refused);
  EXPECT_EQ(client.received(closed), "");
  EXPECT_EQ(refused.kept(), 1u);

  ::shutdown(client.fd, SHUT_WR);
  poll_once(refused);
  EXPECT_EQ(refused.kept(), 0u);
  EXPECT_EQ(refused.poll_timeout(), -1);
}

TEST(RefusedConnections, BeyondTheBoundTheOldestIsAnsweredAndClosed) {
  refused_connections refused(std::chrono::seconds(60), 2);
  client_end first, second, third;
  refused.refuse(first.relay_fd);
  refused.refuse(second.relay_fd);
  EXPECT_GT(refused.poll_timeout(), 0);
  refused.refuse(third.relay_fd);
  EXPECT_EQ(refused.kept(), 2u);
  bool closed = false;
  EXPECT_EQ(first.received(closed), std::string(refused_connections::answer));
  EXPECT_TRUE(closed);
  EXPECT_EQ(second.received(closed), "");
  EXPECT_FALSE(closed);
}

}  // namespace
}  // namespace standin
