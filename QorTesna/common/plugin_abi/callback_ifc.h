#pragma once

#include <cstdint>

#include "plugin_abi/refc_obj_class.h"
#include "plugin_abi/xapi_forward.h"

namespace plugin_abi {

// A named callback of the host's callback tables, implemented by any module.
// Slots: add_ref, release, callback (no version slot).
class callback_ifc : public vopa_abi::refc_obj_class {
 public:
  // One invocation of the callback registered under name; the host does not
  // read the result.
  virtual std::int32_t callback(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) = 0;

 protected:
  ~callback_ifc() = default;
};

}  // namespace plugin_abi
