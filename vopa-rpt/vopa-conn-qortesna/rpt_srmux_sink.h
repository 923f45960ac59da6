#pragma once

#include <string>

#include "runtime/refc_obj.h"

namespace vopa {

// What the owner of the named services decides for them (rpt_srmux.h).
class rptSRMuxSink : public virtual refc_obj_class {
 public:
  ~rptSRMuxSink() override = default;
  // The relay names another service address during the handshake (already
  // checked to lie within the relay's domain); true: reconnect to it.
  virtual bool service_address(const std::string& address, const std::string& ports) = 0;
};

}  // namespace vopa
