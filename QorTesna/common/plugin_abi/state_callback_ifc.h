#pragma once

#include <cstdint>
#include <string>

#include "plugin_abi/refc_obj_class.h"
#include "plugin_abi/xapi_forward.h"

namespace plugin_abi {

// A handler of state calls, implemented by any module and registered on a
// key of the state tree. Slots: add_ref, release, state_callback (no version
// slot).
class state_callback_ifc : public vopa_abi::refc_obj_class {
 public:
  // 0 when the handler takes the call and completes result now or later;
  // non-zero when it does not take it. result is the caller's view: a
  // handler that answers later keeps a copy made through it.
  virtual std::int32_t state_callback(xapi_in<std::string> key, xapi_in<qorjson::element> value,
                                      const xapi_fut<qorjson::element>& result) = 0;

 protected:
  ~state_callback_ifc() = default;
};

}  // namespace plugin_abi
