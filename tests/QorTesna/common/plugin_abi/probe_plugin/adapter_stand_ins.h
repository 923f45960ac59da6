#pragma once

// Two-word stand-ins for the value adapters the conformance tests pass but
// whose tables are not part of the contract headers: both modules pass and
// record the raw words, which is what slot conformance needs. The byte
// buffer's view is the buffer's one-word shared handle, as in the contract.
#include <cstdint>
#include <map>
#include <string>

#include "plugin_abi/settings_origin.h"
#include "plugin_abi/xapi_forward.h"
#include "plugin_abi/xapi_in_string.h"

struct adapter_words {
  const void* descriptor = nullptr;
  const void* context = nullptr;
};

template <>
class xapi_in<vopa::netbuf> {
 public:
  void* handle = nullptr;
};

#define QOR_ADAPTER_STAND_IN(kind, ...)          \
  template <>                                    \
  class kind<__VA_ARGS__> : public adapter_words {};

QOR_ADAPTER_STAND_IN(xapi_out, std::string)
QOR_ADAPTER_STAND_IN(xapi_in, qorjson::element)
QOR_ADAPTER_STAND_IN(xapi_out, qorjson::element)
QOR_ADAPTER_STAND_IN(xapi_fut, qorjson::element)
QOR_ADAPTER_STAND_IN(xapi_in, plugin_abi::settings_origin)
QOR_ADAPTER_STAND_IN(xapi_out, plugin_abi::settings_origin)
QOR_ADAPTER_STAND_IN(xapi_in, std::map<std::string, std::string>)
QOR_ADAPTER_STAND_IN(xapi_out, std::map<std::string, std::string>)

#undef QOR_ADAPTER_STAND_IN

// Marker words one module puts into a stand-in and the other records, by
// the value's role in the call.
template <class View>
View marked(std::uintptr_t word) {
  View v;
  v.descriptor = reinterpret_cast<const void*>(word);
  v.context = reinterpret_cast<const void*>(word + 1);
  return v;
}
