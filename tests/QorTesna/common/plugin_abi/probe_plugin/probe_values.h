#pragma once

// The value adapters the probe and the host double pass, and the texts both
// record of them.
#include <map>
#include <string>

#include "json/element.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/settings_origin.h"
#include "plugin_abi/xapi_fut.h"
#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_in_string_map.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_abi/xapi_out_element.h"
#include "plugin_abi/xapi_out_string.h"
#include "plugin_abi/xapi_out_string_map.h"
#include "plugin_abi/xapi_settings_origin.h"
#include "runtime/fut.h"

namespace probe_values {

inline std::string text_of(xapi_in<vopa::netbuf> data) { return data.get().to_string(); }

inline std::string text_of(xapi_in<qorjson::element> value) {
  if (value.type() < 0) return "none";
  return value.make().to_javascript();
}

inline std::string text_of(const xapi_in<xapi_string_map>& map) {
  std::string out;
  for (const auto& [k, v] : map.make()) out += (out.empty() ? "" : ",") + k + "=" + v;
  return out;
}

inline qorjson::element string_element(const std::string& text) {
  qorjson::element e;
  e.make_string() = text;
  return e;
}

// The outcome of a future: "value <json>", "failed <text>" or "pending".
inline std::string outcome(const vopa::fut<qorjson::element>& f) {
  if (const vopa::exception* e = f.try_exception()) return "failed " + e->description();
  try {
    return "value " + f.get().to_javascript();
  } catch (const vopa::exception&) {
    return "pending";
  }
}

}  // namespace probe_values
