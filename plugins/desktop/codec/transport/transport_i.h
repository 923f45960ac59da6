#pragma once

#include "netbuf/netbuf.h"
#include "runtime/refc_obj.h"

namespace jorm {

// Where a stream end writes its bytes: the runner that owns the stream hands
// each end one of these. Counted through the shared virtual base, so one
// object can be the transport and other interfaces at once.
class transport_i : public virtual vopa::refc_obj_class {
 public:
  // One buffer of stream bytes for the peer; throws vopa::exception ("send")
  // when the peer can no longer be reached.
  virtual void send(const vopa::netbuf& bytes) = 0;
  // The end is finished with the stream. A second call does nothing.
  virtual void close() = 0;
  ~transport_i() override = default;
};

}  // namespace jorm
