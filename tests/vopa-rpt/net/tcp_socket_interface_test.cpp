/*
 * Tests both ends of the text protocol that carries TCP settings and address queries through a
 * transport's ioctl(). The handle from get_tcp_socket_interface turns calls into request strings,
 * and implement_ioctl parses such a string, calls its target and fills the reply. ioctl_transport
 * joins the two ends and keeps the requests, so a case can compare the text sent with the calls
 * that reached the fake target. The first group of cases calls implement_ioctl directly, the
 * second goes through the handle.
 */
#include "net/tcp_socket_interface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet/packet.h"
#include "net/netmt_transport.h"
#include "fake_socket_settings.h"

namespace {

using net_test::fake_socket_settings;

// A transport that answers the TCP ioctls as the TCP socket does, or passes
// nothing (a transport without a TCP socket below).
class ioctl_transport : public vopa::i_netmt_transport {
 public:
  // The target is borrowed, not owned, and has to outlive the transport. Null stands for having no
  // TCP socket.
  explicit ioctl_transport(fake_socket_settings* target) : m_target(target) {}

  void ioctl(const std::string& request, std::string& reply) override {
    // Kept before anything is answered, so requests that get no reply are listed too.
    requests.push_back(request);
    // The boolean result is dropped: the handle learns only from the reply whether its request was
    // understood.
    if (m_target) vopa::i_tcp_socket_interface_handle::implement_ioctl(m_target, request, reply);
  }
  void send(vopa::netbuf&, vopa::netmt_packet_handled& token) override { token.reset(); }
  void disconnect() override {}
  vopa::executor executor() override { return vopa::executor::immediate(); }

  std::vector<std::string> requests;

 private:
  fake_socket_settings* m_target;
};

// The text after the last "::" is the value. For switches 2 counts as on, a negative number is
// passed on unchanged, and text that is no number becomes 0 instead of an error.
TEST(ImplementIoctlTest, AnswersTheTcpVocabulary) {
  fake_socket_settings target;
  const struct {
    const char* request;
    const char* call;
  } cases[] = {
      {"tcpip::tcp::set_send_buffer::65536", "send_buffer 65536"},
      {"tcpip::tcp::set_receive_buffer::1024", "receive_buffer 1024"},
      {"tcpip::tcp::set_no_delay::2", "no_delay on"},
      {"tcpip::tcp::set_no_delay::0", "no_delay off"},
      {"tcpip::tcp::set_keep_alive::1", "keep_alive on"},
      {"tcpip::tcp::set_max_send::1400", "max_send 1400"},
      {"tcpip::tcp::set_max_unhandled::-1", "max_unhandled -1"},
      {"tcpip::tcp::set_max_send::abc", "max_send 0"},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so the size check proves that one request makes exactly one call.
    target.calls.clear();
    std::string reply;
    EXPECT_TRUE(vopa::i_tcp_socket_interface_handle::implement_ioctl(&target, c.request, reply));
    EXPECT_EQ(reply, "1") << c.request;
    ASSERT_EQ(target.calls.size(), 1u) << c.request;
    EXPECT_EQ(target.calls[0], c.call);
  }

  std::string reply;
  // The bare prefix is the probe that the handle sends first; it names no setting and is still
  // answered with "1".
  EXPECT_TRUE(vopa::i_tcp_socket_interface_handle::implement_ioctl(&target, "tcpip::tcp", reply));
  EXPECT_EQ(reply, "1");
}

TEST(ImplementIoctlTest, UnknownRequestLeavesReplyUntouched) {
  fake_socket_settings target;
  // A foreign word, a name that merely starts like the prefix, an unknown command below the right
  // prefix, and an empty request. The second would pass if only the leading characters were
  // compared.
  for (const char* request : {"own_thread", "tcpip::tcpx", "tcpip::tcp::set_mtu::5", ""}) {
    // Filled beforehand, so that even clearing the reply would be noticed.
    std::string reply = "untouched";
    EXPECT_FALSE(vopa::i_tcp_socket_interface_handle::implement_ioctl(&target, request, reply));
    EXPECT_EQ(reply, "untouched");
  }
  EXPECT_TRUE(target.calls.empty());
}

// The 6 at the end of the request selects the parts wanted: it is what the handle sends when port
// and address_port are asked for but address is not.
TEST(ImplementIoctlTest, AddressReplyIsAPacketInFlagOrder) {
  fake_socket_settings target;
  std::string reply;
  ASSERT_TRUE(vopa::i_tcp_socket_interface_handle::implement_ioctl(
      &target, "tcpip::tcp::get_remote_address::6", reply));
  // Port pushed first, then address_port: popped in reverse.
  std::string address_port;
  int port = 0;
  vopa::vopa_packet<std::string>::pop(reply, address_port);
  vopa::vopa_packet<int>::pop(reply, port);
  EXPECT_EQ(address_port, "[2001:db8::7]:443");
  EXPECT_EQ(port, 443);
  // Each pop takes its part off the reply. Nothing is left after two, so the address that was not
  // asked for was not packed either.
  EXPECT_TRUE(reply.empty());
}

TEST(TcpInterfaceHandleTest, SettersTravelAsIoctls) {
  fake_socket_settings target;
  vopa::refc_obj<ioctl_transport> transport(new ioctl_transport(&target));
  auto tcp = vopa::get_tcp_socket_interface(transport);

  tcp->set_max_send(1400);
  tcp->set_no_delay(true);
  tcp->set_keep_alive(false);
  tcp->set_send_buffer(8192);
  tcp->set_receive_buffer(4096);
  tcp->set_max_unhandled(0);

  // Obtaining the handle already sends the probe, hence seven requests but only six calls on the
  // target. Booleans travel as 1 and 0.
  const std::vector<std::string> expected_requests = {"tcpip::tcp",
                                                      "tcpip::tcp::set_max_send::1400",
                                                      "tcpip::tcp::set_no_delay::1",
                                                      "tcpip::tcp::set_keep_alive::0",
                                                      "tcpip::tcp::set_send_buffer::8192",
                                                      "tcpip::tcp::set_receive_buffer::4096",
                                                      "tcpip::tcp::set_max_unhandled::0"};
  EXPECT_EQ(transport->requests, expected_requests);
  EXPECT_EQ(target.calls.size(), 6u);
}

TEST(TcpInterfaceHandleTest, AddressGettersAskOnlyForWhatIsWanted) {
  fake_socket_settings target;
  vopa::refc_obj<ioctl_transport> transport(new ioctl_transport(&target));
  auto tcp = vopa::get_tcp_socket_interface(transport);

  std::string address, address_port;
  int port = 0;
  tcp->get_local_address(&address, &port, &address_port);
  EXPECT_EQ(address, "192.0.2.1");
  EXPECT_EQ(port, 4000);
  EXPECT_EQ(address_port, "192.0.2.1:4000");

  std::string remote;
  int remote_port = 0;
  // The null address is left out of the request, which the flag value checked below shows.
  tcp->get_remote_address(nullptr, &remote_port, &remote);
  EXPECT_EQ(remote, "[2001:db8::7]:443");
  EXPECT_EQ(remote_port, 443);
  EXPECT_EQ(transport->requests.back(), "tcpip::tcp::get_remote_address::6");
}

// Without a target the probe's reply stays empty, so obtaining the handle fails at once and not at
// the first setter. The expected text is built with the same exception helper instead of being
// spelled out.
TEST(TcpInterfaceHandleTest, TransportWithoutTcpSocketIsRefused) {
  vopa::refc_obj<ioctl_transport> transport(new ioctl_transport(nullptr));
  try {
    vopa::get_tcp_socket_interface(transport);
    FAIL() << "no exception";
  } catch (const vopa::exception& e) {
    EXPECT_EQ(e.description(), vopa::exception::function("get_tcp_socket_interface").description());
  }
}

// A transport that answers "tcpip::tcp" but nothing below it: each setter
// fails with its own name, each getter with the packet error.
class half_transport : public ioctl_transport {
 public:
  half_transport() : ioctl_transport(nullptr) {}
  void ioctl(const std::string& request, std::string& reply) override {
    // An exact match: longer requests below the prefix leave the reply as it came in.
    if (request == "tcpip::tcp") reply = "1";
  }
};

TEST(TcpInterfaceHandleTest, UnansweredCallsFailByName) {
  vopa::refc_obj<half_transport> transport(new half_transport);
  // Succeeds, because the probe is answered; the failure moves to the single calls.
  auto tcp = vopa::get_tcp_socket_interface(transport);
  try {
    tcp->set_max_send(1400);
    FAIL() << "no exception";
  } catch (const vopa::exception& e) {
    EXPECT_EQ(e.description(), vopa::exception::function("set_max_send").description());
  }
  int port = 0;
  // A getter expects packed values, not a "1", so an empty reply has no port to unpack and the
  // call throws.
  EXPECT_THROW(tcp->get_local_address(nullptr, &port, nullptr), vopa::exception);
}

}  // namespace
