#pragma once

#include "netbuf/netbuf.h"
#include "runtime/refc_obj.h"

namespace jorm {

// The receiving end of a stream: what arrives from the peer, in order, and
// the end of the byte stream.
class sink_i : public virtual vopa::refc_obj_class {
 public:
  virtual void stop() = 0;
  virtual void received(const vopa::netbuf& bytes) = 0;
  ~sink_i() override = default;
};

}  // namespace jorm
