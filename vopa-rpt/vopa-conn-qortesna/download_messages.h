#pragma once

#include <string>

#include "netbuf/netbuf.h"

namespace vopa {

// The messages of the ticketed download service. Each is one packet
// (packet/packet.h) whose command string is pushed last.
//
//   requests   "download": offset (unsigned 64-bit), ticket
//              "cancel":   ticket
//   replies    "pkt":      data (byte string), ticket
//              "error":    text, ticket
//              "complete": ticket
//
// (fields in the order they are pushed; a reader takes them in reverse).
// A "pkt" carries no offset: the next bytes of the stream are the next bytes
// of the file.
class downloadMessages {
 public:
  // The relay service the downloads run on.
  static std::string proto();

  static netbuf download(const std::string& ticket, unsigned long long offset);
  static netbuf cancel(const std::string& ticket);

  struct reply {
    enum class kind { pkt, error, complete, unknown };

    kind what = kind::unknown;
    std::string ticket;
    netbuf data;       // "pkt": shares the message's bytes
    std::string text;  // "error": for the user
  };

  // Decodes one reply; an unknown command is read no further than its name.
  // A malformed reply throws the packet reader's exception.
  static reply read(netbuf message);
};

}  // namespace vopa
