#pragma once

#include "runtime/refc_obj.h"
#include "net/netmt_transport.h"

namespace vopa {

// Settings to put on a new transport before its receiver sees it (for
// example the largest piece and the send buffer of a TCP socket).
class i_netmt_connection_settings : public virtual refc_obj_class {
 public:
  virtual void apply(const refc_obj<i_netmt_transport>& transport) = 0;
  ~i_netmt_connection_settings() override = default;

  // A connect sink that applies settings to the new transport and then hands
  // it to sink; a failure of apply is dropped and the transport is delivered
  // without those settings. Failures pass straight on. With no settings, sink
  // itself.
  static refc_obj<i_netmt_connect_sink> create_netmt_connect_sink_filter(
      const refc_obj<i_netmt_connect_sink>& sink,
      const refc_obj<i_netmt_connection_settings>& settings);
};

}  // namespace vopa
