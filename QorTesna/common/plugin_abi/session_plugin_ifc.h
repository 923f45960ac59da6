#pragma once

#include <cstdint>

#include "plugin_abi/refc_obj_class.h"
#include "plugin_abi/socket_sink.h"
#include "plugin_abi/socket_trans.h"

namespace plugin_abi {

// One session's object of a plug-in type, made by the type's create
// function and driven by the host. Version 2.
class session_plugin_ifc : public vopa_abi::refc_obj_class {
 public:
  static constexpr std::int32_t interface_version = 2;

  virtual std::int32_t version() = 0;
  // The session's program interface is being cleared: the plug-in drops its
  // callbacks, handlers and references to host objects. Not read.
  virtual std::int32_t shutdown() = 0;
  // The version announced to the counterpart, 0 for none; the same value on
  // every call. Fixed sockets are opened here.
  virtual std::int32_t init() = 0;
  // Non-zero when the plug-in works with the counterpart's version.
  virtual std::int32_t set_remote_version(std::int32_t peer_version) = 0;
  // The host opens a socket: the plug-in keeps trans (add_ref) and returns
  // its receive end with the count 0.
  virtual socket_sink* create_socket(socket_trans* trans) = 0;
  // Once per program interface, only for versions above 1. Not read.
  virtual std::int32_t start() = 0;

 protected:
  ~session_plugin_ifc() = default;
};

}  // namespace plugin_abi
