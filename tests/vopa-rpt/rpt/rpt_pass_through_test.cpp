#include "rpt/rpt_pass_through.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "runtime/big_lock.h"
#include "runtime/object.h"
#include "rpt/rpt_layer.h"

namespace {

using vopa::netbuf;
using vopa::object;

// The layer below: answers the control calls, or fails them all.
class control_lower : public rptTransport {
 public:
  void send(const netbuf& data) override { sent += data.to_string(); }
  void disconnect() override { ++disconnects; }
  void set_sink(object<rptTransportSink>) override {}
  void no_delay() override {
    if (failing) throw vopa::exception("lower failed");
    ++no_delays;
  }
  int64_t last_received() override {
    if (failing) throw vopa::exception("lower failed");
    return 42;
  }
  void ioctl(const std::string& request, std::string& reply) override {
    if (failing) throw vopa::exception("lower failed");
    reply = "re:" + request;
  }

  bool failing = false;
  std::string sent;
  std::atomic<int> disconnects{0};
  int no_delays = 0;
};

class counting_sink : public rptTransportSink {
 public:
  void received(const netbuf& data) override { got += data.to_string(); }
  void broken() override { ++breaks; }
  void queue_empty() override {}

  std::string got;
  std::atomic<int> breaks{0};
};

// A layer that leaves the data as it is, written as the layers of the relay
// stack are: only what it does to the data and to its end is its own.
class plain_layer : public vopa::rptPassThrough {
 public:
  void start(object<rptTransport> lower) { set_lower(std::move(lower)); }
  void send(const netbuf& data) override { lower()->send(data); }
  void disconnect() override {
    object<rptTransport> below;
    object<rptTransportSink> above;
    {
      vopa::big_lock_guard lock;
      below = take_lower();
      above = take_sink();
    }
    disconnect_quietly(below);
    if (above) above->broken();
  }
  void received(const netbuf& data) override {
    if (object<rptTransportSink> above = sink()) above->received(data);
  }
  void queue_empty() override {}
};

class RptPassThrough : public testing::Test {
 protected:
  void SetUp() override {
    layer->set_sink(sink);
    layer->start(lower);
  }

  object<control_lower> lower{new control_lower};
  object<counting_sink> sink{new counting_sink};
  object<plain_layer> layer{new plain_layer};
};

std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const vopa::exception& e) {
    return e.description();
  }
  return "";
}

// The control calls reach the layer below unchanged. no_delay is a hint, so
// its failures are ignored; the others fail as the layer below does, or for
// "get" when there is none.
TEST_F(RptPassThrough, ControlCallsPassDown) {
  struct lower_case {
    const char* name;
    bool failing;
    bool present;
    const char* failure;  // "" when the calls succeed
  };
  const lower_case cases[] = {
      {"answering lower", false, true, ""},
      {"failing lower", true, true, "lower failed"},
      {"no lower", false, false, "get"},
  };
  for (const lower_case& c : cases) {
    SCOPED_TRACE(c.name);
    object<control_lower> below(new control_lower);
    below->failing = c.failing;
    layer->start(c.present ? object<rptTransport>(below) : object<rptTransport>());

    layer->no_delay();
    EXPECT_EQ(below->no_delays, c.present && !c.failing ? 1 : 0);
    std::string reply;
    const std::string ioctl_failure = failure_of([&] { layer->ioctl("get_dst", reply); });
    const std::string received_failure = failure_of([&] { EXPECT_EQ(layer->last_received(), 42); });
    if (*c.failure) {
      EXPECT_NE(ioctl_failure.find(c.failure), std::string::npos) << ioctl_failure;
      EXPECT_NE(received_failure.find(c.failure), std::string::npos) << received_failure;
    } else {
      EXPECT_EQ(ioctl_failure, "");
      EXPECT_EQ(received_failure, "");
      EXPECT_EQ(reply, "re:get_dst");
    }
  }
}

// The end below ends the layer: the sink hears broken() once, the layer
// below is let go, and later ends change nothing.
TEST_F(RptPassThrough, TheEndBelowEndsTheLayerOnce) {
  layer->broken();
  EXPECT_EQ(sink->breaks, 1);
  EXPECT_EQ(lower->disconnects, 1);
  layer->broken();
  layer->disconnect();
  EXPECT_EQ(sink->breaks, 1);
  EXPECT_EQ(lower->disconnects, 1);
  EXPECT_THROW(layer->send(netbuf::from_string("late")), vopa::exception);
}

TEST_F(RptPassThrough, SetSinkReplacesTheReceiver) {
  object<counting_sink> other(new counting_sink);
  layer->received(netbuf::from_string("a"));
  layer->set_sink(other);
  layer->received(netbuf::from_string("b"));
  layer->set_sink(object<rptTransportSink>());
  layer->received(netbuf::from_string("c"));  // nobody listens
  EXPECT_EQ(sink->got, "a");
  EXPECT_EQ(other->got, "b");
  layer->disconnect();
  EXPECT_EQ(sink->breaks + other->breaks, 0);
}

// Both ends of the stack end the layer at the same moment: the sink hears
// one broken(), and the layer below is disconnected once.
TEST_F(RptPassThrough, ConcurrentEndsReportOnce) {
  constexpr int rounds = 100;
  constexpr int threads = 4;
  for (int round = 0; round < rounds; ++round) {
    object<control_lower> below(new control_lower);
    object<counting_sink> above(new counting_sink);
    object<plain_layer> racing(new plain_layer);
    racing->set_sink(above);
    racing->start(below);
    std::atomic<int> ready{0};
    std::vector<std::thread> ends;
    for (int t = 0; t < threads; ++t) {
      ends.emplace_back([&, t] {
        ++ready;
        while (ready.load() < threads) {
        }
        if (t % 2)
          racing->broken();
        else
          racing->disconnect();
      });
    }
    for (std::thread& end : ends) end.join();
    ASSERT_EQ(above->breaks, 1) << "round " << round;
    ASSERT_EQ(below->disconnects, 1) << "round " << round;
  }
}

// The top of the stack holds its own kind of receiver in the same way.
TEST(RptLayer, HoldsAnyKindOfSink) {
  struct endpoint_sink {
    virtual ~endpoint_sink() = default;
    int calls = 0;
  };
  class endpoint : public vopa::rptLayer<endpoint_sink> {
   public:
    endpoint(object<rptTransport> below, object<endpoint_sink> above)
        : rptLayer(std::move(below), std::move(above)) {}
    void received(const netbuf&) override { ++sink()->calls; }
    void broken() override { take_lower(); }
    void queue_empty() override {}
    bool has_lower() const { return static_cast<bool>(lower()); }
    object<endpoint_sink> leave() { return take_sink(); }
  };
  object<control_lower> below(new control_lower);
  object<endpoint_sink> above(new endpoint_sink);
  object<endpoint> top(new endpoint(below, above));
  top->received(netbuf::from_string("x"));
  EXPECT_EQ(above->calls, 1);
  top->broken();
  EXPECT_FALSE(top->has_lower());
  EXPECT_TRUE(top->leave().get() == above.get());
  EXPECT_FALSE(top->leave());
}

}  // namespace
