#pragma once

#include <functional>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "vopa-conn-qortesna/rpt_channel_sink.h"

namespace vopa_test {

// A framed-channel sink that writes down what it hears, one entry an event:
// "<sub-channel>:<payload>" for a frame, "raw:<bytes>", "broken",
// "queue_empty". on_frame, when set, runs after a frame was written down.
struct recording_channel_sink : vopa::rptChannelSink {
  std::vector<std::string> events;
  std::function<void(int, const vopa::netbuf&)> on_frame;

  void received_channel(int sub_channel, const vopa::netbuf& payload) override {
    events.push_back(std::to_string(sub_channel) + ":" + payload.to_string());
    if (on_frame) on_frame(sub_channel, payload);
  }
  void received(const vopa::netbuf& data) override { events.push_back("raw:" + data.to_string()); }
  void broken() override { events.push_back("broken"); }
  void queue_empty() override { events.push_back("queue_empty"); }
};

}  // namespace vopa_test
