#pragma once

#include "netbuf/netbuf.h"
#include "runtime/refc_obj.h"
#include "net/netmt_packet_handled.h"

namespace vopa {

// A double-ended queue of (buffer, handled token) pairs with the sum of the
// queued bytes, for layers that hold data back (tunnels waiting for their
// handshake, for example). No lock: its user touches it from one executor.
class i_netmt_queue : public virtual refc_obj_class {
 public:
  ~i_netmt_queue() override = default;

  // Stores data and token's reference at the back or the front; both are
  // left empty.
  virtual void push(netbuf& data, netmt_packet_handled& token, bool at_back) = 0;
  // Takes the back or the front entry into data and token, releasing what
  // they held; false, both untouched, when the queue is empty.
  virtual bool pop(netbuf& data, netmt_packet_handled& token, bool from_back) = 0;
  virtual int bytes() = 0;
  virtual bool has_data() = 0;

  // A new empty queue; destroying it releases every queued buffer and token.
  static refc_obj<i_netmt_queue> create();
};

}  // namespace vopa
