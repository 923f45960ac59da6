#pragma once

#include "base/exception.h"
#include "net/netmt_transport.h"

namespace tunnel_fuzz {

// The user of a tunnel in a fuzz target: the takeover step's sink, never
// connected there.
class ignoring_connect_sink : public vopa::i_netmt_connect_sink {
 public:
  void connected(vopa::refc_obj<vopa::i_netmt_transport>, vopa::refc_obj<vopa::i_netmt_sink>&) override {}
  void failed(const vopa::exception&) override {}
};

}  // namespace tunnel_fuzz
