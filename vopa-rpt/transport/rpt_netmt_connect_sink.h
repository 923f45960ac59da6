#pragma once

#include "net/netmt_transport.h"
#include "rpt/rpt_transport.h"
#include "runtime/object.h"
#include "runtime/refc_obj.h"

namespace vopa {

// Where one connection attempt of the transport selection ends: handed to
// the socket layer as its connect sink, it turns the new connection into an
// rptTransport that reports to the sink given here, and lets the selection's
// thread wait for the outcome.
class rpt_netmt_connect_sink : public virtual refc_obj_class {
 public:
  // Blocks until the attempt has connected or failed, without a time-out of
  // its own (put the socket layer's connect time-out in front). Throws a copy
  // of the failure; a failure wins over a transport that arrived too.
  virtual object<rptTransport> wait_transport() = 0;
  // Stores the receiver of the new transport (replacing an earlier one; an
  // empty handle gives a transport without receiver) and returns this object
  // as the socket layer's connect sink.
  virtual refc_obj<i_netmt_connect_sink> set_sink(object<rptTransportSink> sink) = 0;
  ~rpt_netmt_connect_sink() override = default;

  static refc_obj<rpt_netmt_connect_sink> create();
};

}  // namespace vopa
