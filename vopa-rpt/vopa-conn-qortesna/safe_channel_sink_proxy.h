#pragma once

#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "vopa-conn-qortesna/rpt_channel_sink.h"

namespace vopa {

class rptSafeChannel;

// The sink one framed channel reports to, standing between it and its
// reliable channel. Until the reliable channel installs the framed channel
// the proxy keeps its events and replays them at install, in order; while
// installed it passes them on; once retired (the framed channel was
// replaced or given up) it drops them, so a stale channel can never touch
// the reliable channel's state. Guarded by the big lock.
class safe_channel_sink_proxy : public rptChannelSink {
 public:
  safe_channel_sink_proxy(object<rptSafeChannel> owner, unsigned long long generation);
  ~safe_channel_sink_proxy() override;

  unsigned long long generation() const { return m_generation; }

  // Passes events on from now, after replaying the kept ones. Called by the
  // reliable channel under the big lock.
  void install();
  // Drops every event from now, and the handle to the reliable channel.
  void retire();

  void received(const netbuf& data) override;
  void broken() override;
  void queue_empty() override;
  void received_channel(int sub_channel, const netbuf& data) override;

 private:
  enum class phase { waiting, installed, retired };
  enum class kind { received, broken, queue_empty, channel };
  struct event {
    kind what;
    int sub_channel;
    netbuf data;
  };

  void pass(const event& e);
  // Keeps or passes one event; under the big lock.
  void arrive(event e);

  object<rptSafeChannel> m_owner;
  unsigned long long m_generation;
  phase m_phase = phase::waiting;
  std::vector<event> m_kept;
};

}  // namespace vopa
