#include "net/socket_registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "runtime/runtime_hooks.h"
#include "net/host_sockets.h"
#include "net_test_support.h"

namespace {

// What the recording creation and close functions saw.
std::vector<int> created;
std::vector<int> closed;
int fail_after = -1;  // creations allowed before the next one fails; -1: never

int recording_create(int family, int type, int protocol) {
  if (fail_after == 0) {
    errno = EMFILE;
    return -1;
  }
  if (fail_after > 0) --fail_after;
  const int fd = ::socket(family, type, protocol);  // no flags: the registry adds them
  created.push_back(fd);
  return fd;
}

int recording_close(int fd) {
  closed.push_back(fd);
  return ::close(fd);
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

class SocketRegistry : public net_test::descriptor_leak_test {
 protected:
  void SetUp() override {
    vopa::init_make_socket();
    created.clear();
    closed.clear();
    fail_after = -1;
    descriptor_leak_test::SetUp();
  }
};

TEST_F(SocketRegistry, ForbiddenNumberIsHeldUntilAHigherOneIsFound) {
  const int forbidden = vopa::make_forbidden_socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(forbidden, 0);
  ::close(forbidden);  // the lowest free number again, but still forbidden

  const int fd = vopa::make_socket(AF_INET, SOCK_STREAM, 0, recording_create, recording_close);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fd, forbidden);
  EXPECT_EQ(created, (std::vector<int>{forbidden, fd}));
  EXPECT_EQ(closed, std::vector<int>{forbidden});
  EXPECT_FALSE(is_open(forbidden));
  ::close(fd);

  vopa::remove_forbidden_socket(forbidden);
  const int again = vopa::make_socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(again, forbidden);
  ::close(again);
}

TEST_F(SocketRegistry, FailedCreationClosesHeldDescriptorsAndGivesMinusOne) {
  const int forbidden = vopa::make_forbidden_socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(forbidden, 0);
  ::close(forbidden);

  fail_after = 1;  // the forbidden number comes back, then creation fails
  errno = 0;
  EXPECT_EQ(vopa::make_socket(AF_INET, SOCK_STREAM, 0, recording_create, recording_close), -1);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_EQ(created, std::vector<int>{forbidden});
  EXPECT_EQ(closed, std::vector<int>{forbidden});
  vopa::remove_forbidden_socket(forbidden);
}

TEST_F(SocketRegistry, RemovingAnUnknownNumberDoesNothing) {
  vopa::remove_forbidden_socket(123456);
  const int fd = vopa::make_socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  ::close(fd);
}

TEST_F(SocketRegistry, EveryDescriptorIsCloseOnExecAndNonBlocking) {
  for (vopa_api_socket_create_fn create : {vopa_api_socket_create_fn(nullptr), &recording_create}) {
    const int fd = vopa::make_socket(AF_INET, SOCK_STREAM, 0, create, nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    ::close(fd);
  }
}

// --- a plug-in's copy forwards to its host ----------------------------------

struct hook_call {
  int family = 0, type = 0, protocol = 0;
  vopa_api_socket_create_fn create = nullptr;
  vopa_api_socket_close_fn close_fn = nullptr;
  int removed = 0;
};
hook_call last_call;

int hook3(int f, int t, int p, vopa_api_socket_create_fn c, vopa_api_socket_close_fn cl) {
  last_call = {f, t, p, c, cl, 0};
  return 301;
}
int hook2(int f, int t, int p, vopa_api_socket_create_fn c) {
  last_call = {f, t, p, c, nullptr, 0};
  return 201;
}
int hook1(int f, int t, int p) {
  last_call = {f, t, p, nullptr, nullptr, 0};
  return 101;
}
int forbidden_hook2(int f, int t, int p, vopa_api_socket_create_fn c) {
  last_call = {f, t, p, c, nullptr, 0};
  return 202;
}
int forbidden_hook1(int f, int t, int p) {
  last_call = {f, t, p, nullptr, nullptr, 0};
  return 102;
}
void remove_hook(int fd) { last_call.removed = fd; }

// Sets a hook for one case and puts it back.
template <class T>
class scoped_hook {
 public:
  scoped_hook(T& hook, T value) : m_hook(hook), m_old(hook) { hook = value; }
  ~scoped_hook() { m_hook = m_old; }

 private:
  T& m_hook;
  T m_old;
};

TEST_F(SocketRegistry, MakeSocketPrefersTheNewestHostEntry) {
  {
    scoped_hook h3(vopa::x_make_socket3, &hook3);
    scoped_hook h2(vopa::x_make_socket2, &hook2);
    scoped_hook h1(vopa::x_make_socket, &hook1);
    EXPECT_EQ(vopa::make_socket(AF_INET6, SOCK_DGRAM, 17), 301);
    EXPECT_EQ(last_call.family, AF_INET6);
    EXPECT_EQ(last_call.type, SOCK_DGRAM);
    EXPECT_EQ(last_call.protocol, 17);
    // The plain functions stand in for missing ones, so the host always
    // gets something to call.
    EXPECT_NE(last_call.create, nullptr);
    EXPECT_NE(last_call.close_fn, nullptr);
    EXPECT_EQ(vopa::make_socket(AF_INET, SOCK_STREAM, 0, recording_create, recording_close), 301);
    EXPECT_EQ(last_call.create, &recording_create);
    EXPECT_EQ(last_call.close_fn, &recording_close);
  }
  {
    scoped_hook h2(vopa::x_make_socket2, &hook2);
    scoped_hook h1(vopa::x_make_socket, &hook1);
    EXPECT_EQ(vopa::make_socket(AF_INET, SOCK_STREAM, 0), 201);
    EXPECT_NE(last_call.create, nullptr);
  }
  {
    scoped_hook h1(vopa::x_make_socket, &hook1);
    EXPECT_EQ(vopa::make_socket(AF_INET, SOCK_STREAM, 0, recording_create), 101);
    EXPECT_TRUE(created.empty());
  }
}

TEST_F(SocketRegistry, ForbiddenCallsForwardToTheHost) {
  {
    scoped_hook h2(vopa::x_make_forbidden_socket2, &forbidden_hook2);
    scoped_hook h1(vopa::x_make_forbidden_socket, &forbidden_hook1);
    EXPECT_EQ(vopa::make_forbidden_socket(AF_INET, SOCK_STREAM, 0), 202);
    EXPECT_NE(last_call.create, nullptr);
  }
  {
    scoped_hook h1(vopa::x_make_forbidden_socket, &forbidden_hook1);
    EXPECT_EQ(vopa::make_forbidden_socket(AF_INET, SOCK_STREAM, 0), 102);
  }
  scoped_hook r(vopa::x_remove_forbidden_socket, &remove_hook);
  vopa::remove_forbidden_socket(77);
  EXPECT_EQ(last_call.removed, 77);
}

// The host table's entries reach this module's registry.
TEST_F(SocketRegistry, HostEntriesServeThePlugInsRequests) {
  const int forbidden =
      vopa::host_make_forbidden_socket2(AF_INET, SOCK_STREAM, 0, recording_create);
  ASSERT_GE(forbidden, 0);
  ::close(forbidden);
  const int fd =
      vopa::host_make_socket3(AF_INET, SOCK_STREAM, 0, recording_create, recording_close);
  EXPECT_NE(fd, forbidden);
  EXPECT_EQ(closed, std::vector<int>{forbidden});
  ::close(fd);

  vopa::host_remove_forbidden_socket(forbidden);
  const int again = vopa::host_make_socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(again, forbidden);
  ::close(again);

  const int other = vopa::host_make_forbidden_socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(other, 0);
  ::close(other);
  const int next = vopa::host_make_socket2(AF_INET, SOCK_STREAM, 0, recording_create);
  EXPECT_NE(next, other);
  ::close(next);
  vopa::host_remove_forbidden_socket(other);
}

}  // namespace
