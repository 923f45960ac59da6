#pragma once

#include <string>

#include "netbuf/netbuf.h"

namespace vopa {

// A multiplexer as its owner uses it once the handshake is done: channels
// opened by service name, payloads sent on them, and the end. rptMux is the
// one over a relay connection; the owner's routing of what arrives on the
// channels can so also be driven without a relay (the fuzz target of the
// named services does).
class rptMuxChannels {
 public:
  virtual ~rptMuxChannels() = default;
  // Asks the relay to open service on a new channel and returns its number.
  virtual long long open_channel(std::string service, bool tls) = 0;
  // Frames and sends one payload on the channel.
  virtual void send(long long channel, const netbuf& data, bool bypass) = 0;
  // Ends the multiplexer; its sink hears broken() once.
  virtual void disconnect() = 0;
  virtual long long last_received() = 0;
  virtual void no_delay() = 0;
  virtual void ioctl(const std::string& request, std::string& answer) = 0;
};

}  // namespace vopa
