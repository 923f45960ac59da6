#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "base/exception.h"
#include "runtime/queued_executor.h"
#include "runtime/scheduler.h"
#include "relay/memory_transport.h"
#include "relay/rpt_packet.h"
#include "rpc/rpc_wrapper.h"

namespace {

using vopa_test::memory_transport;

// Answers every call with "echo:" and the payload; counts broken().
struct echo_sink : vopa::rpcWrapperSink {
  std::mutex mutex;
  std::condition_variable changed;
  bool is_broken = false;

  void func(const vopa::netbuf& payload, vopa::object<reply> r) override {
    vopa::netbuf answer = vopa::netbuf::from_string("echo:");
    answer.append(payload);
    r->send(answer);
  }
  // Notifies under the lock, so a waiter that returns cannot outrun it.
  void broken() override {
    std::lock_guard<std::mutex> lock(mutex);
    is_broken = true;
    changed.notify_all();
  }
  void pinged() override {}

  void wait_broken() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return is_broken; });
  }
};

// One side of the connection: packet transport on an in-memory transport,
// endpoint on the packet transport, as the control RPC stacks them.
struct side {
  vopa::object<memory_transport> lower{new memory_transport};
  vopa::object<vopa::rptPacket> packets;
  vopa::object<echo_sink> sink{new echo_sink};
  vopa::object<vopa::rpcWrapper> rpc;

  explicit side(const vopa::executor& events) {
    packets = vopa::object<vopa::rptPacket>(
        new vopa::rptPacket(events, vopa::rptPacket::control_rpc_max_payload));
    lower->set_sink(packets);
    rpc = vopa::object<vopa::rpcWrapper>(
        new vopa::rpcWrapper(packets, sink, vopa::scheduler_pool()));
    packets->set_sink(rpc);
  }
};

class RpcOverPacketsTest : public testing::Test {
 protected:
  RpcOverPacketsTest() {
    memory_transport::connect(*a.lower, *b.lower);
    a.packets->start(a.lower);
    b.packets->start(b.lower);
  }
  ~RpcOverPacketsTest() override {
    // Tear both stacks down and wait until the endpoints have heard it, so
    // no layer keeps another alive.
    a.packets->disconnect();
    b.packets->disconnect();
    a.sink->wait_broken();
    b.sink->wait_broken();
  }

  vopa::queued_executor events_a{vopa::scheduler_pool()};
  vopa::queued_executor events_b{vopa::scheduler_pool()};
  side a{events_a};
  side b{events_b};
};

TEST_F(RpcOverPacketsTest, CallsCrossInBothDirections) {
  const std::string binary("line\nfeeds\0and 17\nmore", 22);
  EXPECT_EQ(a.rpc->call(vopa::netbuf::from_string(binary), nullptr).to_string(), "echo:" + binary);
  EXPECT_EQ(b.rpc->call(vopa::netbuf(), nullptr).to_string(), "echo:");
  EXPECT_EQ(a.rpc->call(vopa::netbuf::from_string("second"), nullptr).to_string(),
            "echo:second");
}

TEST_F(RpcOverPacketsTest, BreakBelowClearsTheEndpoint) {
  a.lower->end();
  a.sink->wait_broken();
  EXPECT_THROW(a.rpc->call(vopa::netbuf(), nullptr), vopa::exception);
}

}  // namespace
