#include "net/own_thread_ioctl.h"

#include <gtest/gtest.h>

namespace {

// A transport whose ioctl answers a fixed reply, or throws.
class canned_transport : public vopa::i_netmt_transport {
 public:
  enum kind { own_thread, silent, throwing };
  explicit canned_transport(kind k) : m_kind(k) {}

  void ioctl(const std::string& request, std::string& reply) override {
    if (m_kind == throwing) throw vopa::exception::function("ioctl");
    if (m_kind == own_thread) vopa::netmt_implement_ioctl_own_thread(request, reply);
  }
  void send(vopa::netbuf&, vopa::netmt_packet_handled& token) override { token.reset(); }
  void disconnect() override {}
  vopa::executor executor() override { return vopa::executor::immediate(); }

 private:
  kind m_kind;
};

TEST(OwnThreadIoctlTest, AnswersOnlyOwnThread) {
  std::string reply;
  EXPECT_TRUE(vopa::netmt_implement_ioctl_own_thread("own_thread", reply));
  EXPECT_EQ(reply, "1");
  reply.clear();
  EXPECT_FALSE(vopa::netmt_implement_ioctl_own_thread("tcpip::tcp", reply));
  EXPECT_FALSE(vopa::netmt_implement_ioctl_own_thread("own_thread2", reply));
  EXPECT_TRUE(reply.empty());
}

TEST(OwnThreadIoctlTest, AskingTreatsSilenceAndExceptionsAsNo) {
  const struct {
    canned_transport::kind kind;
    bool expected;
  } cases[] = {{canned_transport::own_thread, true},
               {canned_transport::silent, false},
               {canned_transport::throwing, false}};
  for (const auto& c : cases) {
    vopa::refc_obj<canned_transport> transport(new canned_transport(c.kind));
    EXPECT_EQ(vopa::netmt_ioctl_own_thread(transport), c.expected) << c.kind;
  }
}

}  // namespace
