#pragma once

#include <map>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"

namespace vopa {

// Receives the crash-dump server's replies, one call per message.
class crashdumpChannelSink {
 public:
  virtual ~crashdumpChannelSink() = default;
  // The file sent under `id` has been stored.
  virtual void crashdump_received(const unsigned long long& id) = 0;
  // The file sent under `id` was refused.
  virtual void crashdump_error(const unsigned long long& id) = 0;
  // The answer to an offer: one entry per offered file, in offered order;
  // a non-zero entry is the id to send that file under, zero declines it.
  virtual void accept_crashdumps(const unsigned long long& number,
                                 const std::vector<unsigned long long>& accepted) = 0;
};

// The messages of the crash-dump upload service. Each message is one packet
// (base/packet.h) whose command string is pushed last.
class crashdumpChannel {
 public:
  // The relay service the channel is opened under.
  static std::string proto();

  // Offers crash files; each map describes one file ("file", "size", "age").
  // `small_information` is pushed first, and only when it is not empty.
  static netbuf accept_crashdumps(const std::vector<std::map<std::string, std::string>>& files,
                                  const netbuf& small_information);

  // Uploads one accepted file under the id the server gave it.
  static netbuf send_crashdump(const unsigned long long& id, const netbuf& data);

  // Decodes one server message and calls the matching sink operation;
  // unknown commands are ignored once their number has been read. A
  // malformed packet throws the packet reader's exception; a null sink throws
  // the function exception "received".
  static void received(netbuf& packet, crashdumpChannelSink* sink);
};

}  // namespace vopa
