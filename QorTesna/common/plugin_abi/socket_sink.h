#pragma once

#include <cstdint>

#include "plugin_abi/refc_obj_class.h"
#include "plugin_abi/xapi_forward.h"

namespace plugin_abi {

// The receive end of one plug-in socket, the plug-in's; the host calls it.
// Version 1. The host reads none of the results but the version.
class socket_sink : public vopa_abi::refc_obj_class {
 public:
  static constexpr std::int32_t interface_version = 1;

  virtual std::int32_t version() = 0;
  // The socket went away; the plug-in drops its send end.
  virtual std::int32_t closed() = 0;
  // Linked at both ends; queued commands were delivered just before.
  virtual std::int32_t connected() = 0;
  // Kept for the slot order; the host never calls it.
  virtual std::int32_t reserved_5() = 0;
  // One buffer the counterpart sent, in order.
  virtual std::int32_t received(xapi_in<vopa::netbuf> data) = 0;
  // A command for the plug-in from the host.
  virtual std::int32_t command(xapi_in<vopa::netbuf> command) = 0;

 protected:
  ~socket_sink() = default;
};

}  // namespace plugin_abi
