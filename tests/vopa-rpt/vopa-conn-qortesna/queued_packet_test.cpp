// The control RPC's packet transport delivers on a pool of threads, yet its
// packets and its end keep the order they arrived in.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "net/net_test_support.h"
#include "runtime/object.h"
#include "runtime/scheduler.h"
#include "vopa-conn-qortesna/queued_packet.h"

namespace {

// Writes down each packet, and at the end how many had come.
class ordered_sink : public rptTransportSink {
 public:
  void received(const vopa::netbuf& data) override {
    m_events.update([&] { m_packets.push_back(data.to_string()); });
  }
  void broken() override {
    m_events.update([&] { m_at_broken.push_back(m_packets.size()); });
  }
  void queue_empty() override {}

  bool wait_broken() {
    return m_events.wait_for([&] { return !m_at_broken.empty(); });
  }
  std::vector<std::string> packets() {
    std::lock_guard<std::mutex> hold(m_events.mutex());
    return m_packets;
  }
  std::vector<std::size_t> at_broken() {
    std::lock_guard<std::mutex> hold(m_events.mutex());
    return m_at_broken;
  }

 private:
  net_test::waiter m_events;
  std::vector<std::string> m_packets;
  std::vector<std::size_t> m_at_broken;
};

TEST(QueuedPacket, PacketsAndTheEndArriveInOrderFromAPool) {
  constexpr int count = 2000;
  vopa::object<vopa::queued_packet> packet(new vopa::queued_packet(vopa::scheduler_pool(), 64));
  vopa::object<ordered_sink> sink(new ordered_sink);
  packet->set_sink(sink);
  std::vector<std::string> sent;
  for (int n = 0; n < count; ++n) {
    sent.push_back(std::to_string(n));
    packet->received(vopa::netbuf::from_string(std::to_string(sent.back().size()) + "\n" + sent.back()));
  }
  packet->disconnect();
  ASSERT_TRUE(sink->wait_broken());
  EXPECT_EQ(sink->packets(), sent);
  EXPECT_EQ(sink->at_broken(), std::vector<std::size_t>{count});
}

}  // namespace
