#pragma once

#include <string>

#include "netbuf/netbuf.h"

namespace vopa {

// The translations download service. The class is its own reply sink; every
// reply carries the id the requester chose, and ids it does not know still
// reach the sink. A download is start (the total size), data blocks in
// order and done, or error at any point; the blocks together form one
// translations packet. Each message is one packet (packet/packet.h) whose
// command string is pushed last.
class translations {
 public:
  virtual void start(unsigned long long id, unsigned long long size) = 0;
  virtual void data(unsigned long long id, const netbuf& bytes) = 0;
  virtual void done(unsigned long long id) = 0;
  virtual void error(unsigned long long id, const std::string& text) = 0;
  virtual ~translations() = default;

  // The relay service the channel is opened under.
  static std::string proto();

  // Asks for the translations newer than `seq`, the sequence string of the
  // packet the requester has; the five strings come from its translation
  // query.
  static netbuf download(unsigned long long id, std::string module, std::string program,
                         std::string plugin, std::string tver, std::string seq);

  // Decodes one server message and calls the matching operation; other
  // commands are ignored. A malformed packet throws the packet reader's
  // exception; a null sink throws the function exception "received".
  static void received(netbuf& packet, translations* sink);
};

}  // namespace vopa
