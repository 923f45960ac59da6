#pragma once

#include <string>

#include "netbuf/netbuf.h"

namespace vopa {

// The plug-in download service. The class is its own reply sink; every
// reply carries the id the requester chose, and ids it does not know still
// reach the sink, which decides what to do with them. Each message is one
// packet (packet/packet.h) whose command string is pushed last.
class plugins {
 public:
  // The download of `id` has ended.
  virtual void complete(unsigned long long id) = 0;
  // The next piece of the download of `id`.
  virtual void pkt(unsigned long long id, const netbuf& bytes) = 0;
  // The download of `id` failed with the server's text.
  virtual void error(unsigned long long id, const std::string& text) = 0;
  virtual ~plugins() = default;

  // The relay service the channel is opened under.
  static std::string proto();

  // Asks for the plug-in named `uniq` from `offset` on, tagged with `id`.
  static netbuf download(unsigned long long id, const std::string& uniq, unsigned long long offset);

  // Decodes one server message ("pkt", "complete", "error") and calls the
  // matching operation; other commands are ignored. A malformed packet
  // throws the packet reader's exception; a null sink throws the function
  // exception "received".
  static void received(netbuf& packet, plugins* sink);
};

}  // namespace vopa
