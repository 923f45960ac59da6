#pragma once

#include <string>

#include "netbuf/netbuf.h"

namespace vopa {

// The owner's side of a reliable channel (rpt_safe_channel.h): whole
// payloads per sub-channel, status texts and notifications. Every call comes
// with the big lock held; the owner may call back into the channel.
class rptSafeChannelSink {
 public:
  virtual ~rptSafeChannelSink() = default;

  // A raw stream from a peer that does not use sub-channels. Throwing ends
  // the framed channel that carried it.
  virtual void received(const netbuf& data) = 0;
  // One whole payload of any sub-channel but the control one.
  virtual void received_channel(int sub_channel, const netbuf& payload) = 0;
  // "connected", "session_connect", "broken", "connect_failed",
  // "invalid_reconnect", "protocol_error" or "stopped".
  virtual void channel_status(std::string text) = 0;
  // The framed channel's transport ran out of queued data.
  virtual void queue_empty() = 0;
  // The peer has restarted its end: the owner redoes its own start-of-channel
  // exchange.
  virtual void channel_reinit() = 0;
};

}  // namespace vopa
