#include "net/socket_object.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "net_test_support.h"

namespace {

std::vector<int> visited;

void record(int fd) { visited.push_back(fd); }
void record_then_throw(int fd) {
  visited.push_back(fd);
  throw vopa::exception("refused");
}

bool no_delay_of(int fd) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
  return value != 0;
}

class SocketObject : public net_test::descriptor_leak_test {
 protected:
  void SetUp() override {
    descriptor_leak_test::SetUp();
    visited.clear();
  }
  void TearDown() override {
    vopa::socket::g_nodelay = false;
    descriptor_leak_test::TearDown();
  }
};

TEST_F(SocketObject, ForeachVisitsLiveObjectsInAddressOrderAndDropsExceptions) {
  std::vector<std::unique_ptr<vopa::socket>> objects;
  for (int fd : {11, 12, 13}) objects.push_back(std::make_unique<vopa::socket>(fd));
  std::vector<vopa::socket*> by_address;
  for (auto& object : objects) by_address.push_back(object.get());
  std::sort(by_address.begin(), by_address.end());
  std::vector<int> expected;
  for (vopa::socket* object : by_address) expected.push_back(object->descriptor());

  vopa::socket::socket_foreach(record_then_throw);
  EXPECT_EQ(visited, expected);

  objects.erase(objects.begin());
  visited.clear();
  vopa::socket::socket_foreach(record);
  EXPECT_EQ(visited.size(), 2u);
  EXPECT_EQ(std::count(visited.begin(), visited.end(), 11), 0);
}

TEST_F(SocketObject, SetNodelayFollowsTheProgramDefault) {
  net_test::unique_fd fd(vopa::make_socket(AF_INET, SOCK_STREAM, 0));
  vopa::socket::set_nodelay(fd.get());
  EXPECT_FALSE(no_delay_of(fd.get()));
  vopa::socket::g_nodelay = true;
  vopa::socket::set_nodelay(fd.get());
  EXPECT_TRUE(no_delay_of(fd.get()));
  vopa::socket::set_tcp_no_delay(fd.get(), false);
  EXPECT_FALSE(no_delay_of(fd.get()));
}

TEST_F(SocketObject, NoDelayFailureNamesTheCall) {
  net_test::unique_fd not_tcp(vopa::make_socket(AF_UNIX, SOCK_STREAM, 0));
  try {
    vopa::socket::set_tcp_no_delay(not_tcp.get(), true);
    FAIL() << "no exception";
  } catch (const vopa::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  ":Error from 'setsockopt(TCP_NODELAY)' (called in 'set_nodelay'): ", 0),
              0u)
        << e.what();
  }
}

}  // namespace
