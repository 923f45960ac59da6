#pragma once

#include "runtime/refc_obj.h"
#include "net/netmt_packet_handled.h"

namespace vopa {

// One handled token made of many: add each token, then hand on the join's
// own token (make_packet_handled(join)). When that token's last copy is
// released the join is destroyed and releases every added token, in the
// order added.
class i_netmt_join_packet_handled : public virtual refc_obj_class {
 public:
  ~i_netmt_join_packet_handled() override = default;

  // Moves token's reference into the join; an empty token adds nothing.
  virtual void add(netmt_packet_handled& token) = 0;

  static refc_obj<i_netmt_join_packet_handled> create();
};

}  // namespace vopa
