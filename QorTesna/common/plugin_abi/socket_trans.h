#pragma once

#include <cstdint>

#include "plugin_abi/refc_obj_class.h"
#include "plugin_abi/xapi_forward.h"

namespace plugin_abi {

// The send end of one plug-in socket, the host's. Version 1.
class socket_trans : public vopa_abi::refc_obj_class {
 public:
  static constexpr std::int32_t interface_version = 1;

  virtual std::int32_t version() = 0;
  // 0 sent; 1 when the socket is closed or the send failed.
  virtual std::int32_t send(xapi_in<vopa::netbuf> data) = 0;

 protected:
  ~socket_trans() = default;
};

}  // namespace plugin_abi
