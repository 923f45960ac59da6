#pragma once

#include <string>

#include "netbuf/netbuf.h"

namespace vopa {

// What the owner of a multiplexer hears from it. Every call comes with the
// big lock held.
class rptMuxSink {
 public:
  virtual ~rptMuxSink() = default;
  // Everything sent has been written by the transport.
  virtual void queue_empty() = 0;
  // The multiplexer has disconnected, for whatever reason; once.
  virtual void broken() = 0;
  // A payload arrived on a channel other than 0.
  virtual void received(long long channel, netbuf& data) = 0;
  // The relay's "channel-error" and "channel-closed".
  virtual void channel_error(long long channel, std::string text) = 0;
  virtual void channel_closed(long long channel) = 0;
  // The answer to a ping.
  virtual void pong(const netbuf& payload) = 0;
  // Before each received packet is handled: the bytes it took on the link
  // and how long its frame took to arrive.
  virtual void traffic(long long bytes, long long delay_ms) = 0;
  // During the handshake, when the relay names another service address;
  // true allows the reconnect to it.
  virtual bool service_address(const std::string& address, const std::string& ports) = 0;
};

}  // namespace vopa
