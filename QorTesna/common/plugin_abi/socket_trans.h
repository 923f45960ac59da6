#pragma once

#include <cstdint>

#include "plugin_abi/refc_obj_class.h"
#include "plugin_abi/xapi_forward.h"

namespace plugin_abi {

// The send end of one plug-in socket, the host's. Version 2 added
// unsent_bytes; a plug-in calls it only when version() answers 2 or more.
class socket_trans : public vopa_abi::refc_obj_class {
 public:
  static constexpr std::int32_t interface_version = 2;

  virtual std::int32_t version() = 0;
  // 0 sent; 1 when the socket is closed or the send failed.
  virtual std::int32_t send(xapi_in<vopa::netbuf> data) = 0;
  // Bytes handed to send that the peer has not yet acknowledged, queued
  // ones included; 0 once the socket is closed.
  virtual std::int64_t unsent_bytes() = 0;

 protected:
  ~socket_trans() = default;
};

}  // namespace plugin_abi
