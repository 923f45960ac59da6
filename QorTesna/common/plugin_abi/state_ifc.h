#pragma once

#include <cstdint>
#include <string>

#include "plugin_abi/refc_obj_class.h"
#include "plugin_abi/settings_origin.h"
#include "plugin_abi/state_callback_ifc.h"
#include "plugin_abi/state_notify_ifc.h"
#include "plugin_abi/xapi_forward.h"

namespace plugin_abi {

// A handle on one node of the state tree, the host's; every module calls
// it. Version 5. Keys and paths are relative to the node.
class state_ifc : public vopa_abi::refc_obj_class {
 public:
  static constexpr std::int32_t interface_version = 5;
  using key_view = xapi_in<std::string>;
  using element_in = xapi_in<qorjson::element>;
  using element_out = xapi_out<qorjson::element>;
  using element_fut = xapi_fut<qorjson::element>;
  using origin_in = xapi_in<settings_origin>;
  using origin_out = xapi_out<settings_origin>;

  virtual std::int32_t version() = 0;
  // A new handle (count 0) on the node at path below this one.
  virtual state_ifc* get_state_ifc(key_view path) = 0;
  // A new handle (count 0) on the same node.
  virtual state_ifc* clone() = 0;
  // The last argument is not read; callers pass false.
  virtual std::int32_t state_set(key_view key, element_in value, bool unused) = 0;
  // 0 found; 1 not found.
  virtual std::int32_t state_get(key_view key, element_out value) = 0;
  // Items of an array, members of an object, else 0.
  virtual std::int32_t state_get_size(key_view key) = 0;
  virtual std::int32_t state_del(key_view key) = 0;
  virtual std::int32_t state_notify_manage(key_view key, state_notify_ifc* watcher, bool add,
                                           bool initial) = 0;
  // The older forms of state_callback_manage (wildcard false) and of
  // state_callback_invoke (fallback true).
  virtual std::int32_t state_callback_manage_v1(key_view key, state_callback_ifc* handler,
                                                bool add) = 0;
  virtual void state_callback_invoke_v1(key_view key, element_in value,
                                        const element_fut& result) = 0;
  virtual std::int32_t state_callback_manage(key_view key, state_callback_ifc* handler, bool add,
                                             bool wildcard) = 0;
  // The settings operations answer 1 without a settings view and 2 where
  // the store finds nothing or refuses.
  virtual std::int32_t state_settings_init() = 0;
  virtual std::int32_t state_settings_get_str(key_view key, xapi_out<std::string> value,
                                              origin_in asked, origin_out found) = 0;
  virtual std::int32_t state_settings_set_str(key_view key, xapi_in<std::string> value,
                                              origin_in origin) = 0;
  virtual std::int32_t state_settings_get(key_view key, element_out value, origin_in asked,
                                          origin_out found) = 0;
  virtual std::int32_t state_settings_set(key_view key, element_in value, origin_in origin) = 0;
  virtual std::int32_t state_settings_erase(key_view key, origin_in origin) = 0;
  // The answer arrives only through result.
  virtual void state_callback_invoke(key_view key, element_in value, const element_fut& result,
                                     bool fallback) = 0;

 protected:
  ~state_ifc() = default;
};

}  // namespace plugin_abi
