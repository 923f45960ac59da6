#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "plugin_abi/callback_ifc.h"
#include "plugin_abi/session_plugin_ifc.h"
#include "plugin_abi/session_program_ifc.h"
#include "plugin_abi/state_ifc.h"
#include "plugin_abi/xapi_forward.h"
#include "runtime/atomic.h"
#include "runtime/vopa_api.h"

namespace plugin_abi {

// The host's one init object, handed to every plug-in library by
// load_plugin_v4 and kept by it while loaded. Not counted: it lives until
// the process ends. Version 5, answered by the first slot.
class init_ifc {
 public:
  static constexpr std::int32_t interface_version = 5;

  // Receives a translated text during the call.
  using text_fn = void (*)(void* user, xapi_in<vopa::netbuf> text);
  // Makes a plug-in type's object for one session (count 0), or null when
  // the plug-in takes no part in that session.
  using create_fn = session_plugin_ifc* (*)(session_program_ifc* program);
  // The packed qorjson::element of size bytes holding "info", "features"
  // and the settings schema, or null.
  using info_fn = const char* (*)(std::int32_t& size);

  virtual std::int32_t version() = 0;
  // The host runtime table the plug-in binds its runtime copy to.
  virtual vopa_api_t* get_api() = 0;
  // Answers 0.
  virtual std::int32_t reserved_2() = 0;
  // 0; 1 when the translation failed. Callers pass 0 as reserved.
  virtual std::int32_t translate(const char* context, const char* source, std::intptr_t reserved,
                                 text_fn done, void* user) = 0;
  // Answers 1.
  virtual std::int32_t reserved_4() = 0;
  // The root of the state tree, without a reference.
  virtual state_ifc* get_state() = 0;
  // Answers 1.
  virtual std::int32_t reserved_6() = 0;
  virtual std::int32_t translate_args(const char* context, const char* source,
                                      xapi_in<std::map<std::string, std::string>> arguments,
                                      std::intptr_t reserved, text_fn done, void* user) = 0;
  // 1 when the name is already registered. Either function may be null.
  virtual std::int32_t register_plugin(const char* name, create_fn create, info_fn info) = 0;
  // 1 when registering a callback twice or unregistering an unknown one.
  virtual std::int32_t callback_manage(xapi_in<std::string> name, callback_ifc* callback,
                                       bool register_it) = 0;
  virtual std::int32_t callback_invoke(xapi_in<std::string> name, xapi_in<vopa::netbuf> data) = 0;
  // The counter stays the plug-in's; the host reads it through the address.
  virtual void register_counter(const char* name, vopa::atomic* counter) = 0;

 protected:
  ~init_ifc() = default;
};

}  // namespace plugin_abi
