#pragma once

#include "netbuf/netbuf.h"
#include "transport/transport_i.h"

namespace jorm {

// A transport that also feeds the session recording.
class transport_rec_i : public transport_i {
 public:
  ~transport_rec_i() override = default;
  // Hands one buffer to the recording without sending it to the peer.
  virtual void record(const vopa::netbuf& bytes) = 0;
};

}  // namespace jorm
