// The relay connections of a desk and a client session of this process send
// without delay (TCP_NODELAY). Without it a small message that follows one
// the relay has not yet acknowledged, as a plug-in's message right after the
// reliable channel's count does after a pause, waits for the relay's delayed
// acknowledgement: some 40 ms a hop, every time a user types after a pause.
// The setting is read off the process's own sockets, so nothing is timed.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_session_harness.h"
#include "net/socket_test_support.h"

namespace {

using qor_e2e::meeting;
using qor_e2e::world;

class e2e_no_delay : public socket_test::socket_layer_test {};

// TCP_NODELAY of each socket of this process connected to the loopback port.
std::vector<bool> no_delay_of_connections_to(int port) {
  std::vector<bool> found;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return found;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != port)
      continue;
    int on = 0;
    socklen_t length = sizeof on;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0) found.push_back(on != 0);
  }
  ::closedir(dir);
  return found;
}

TEST_F(e2e_no_delay, the_relay_connections_of_both_ends_send_without_delay) {
  world w;
  meeting m = qor_e2e::meet(w);
  ASSERT_EQ(m.problem, "");
  // The setting reaches the descriptor on the socket's listener thread.
  std::vector<bool> seen;
  EXPECT_TRUE(qor_test::wait_until(
      [&] {
        seen = no_delay_of_connections_to(w.relay().port());
        return seen.size() >= 2 && std::find(seen.begin(), seen.end(), false) == seen.end();
      },
      qor_e2e::generous))
      << seen.size() << " connections, "
      << std::count(seen.begin(), seen.end(), false) << " with Nagle's algorithm on";
  EXPECT_TRUE(m.finish_both());
}

}  // namespace
