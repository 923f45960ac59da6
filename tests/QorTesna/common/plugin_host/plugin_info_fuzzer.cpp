// A component's info packet as its library hands it over: publishing it
// never crashes and lets nothing out, and what it publishes under
// "features." is the sorted names of the decoded "features" object.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/exception.h"
#include "json/element.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_out_element.h"
#include "plugin_host/plugin_info.h"
#include "plugin_host/plugin_init_impl.h"
#include "plugin_host/state_ifc_impl.h"
#include "support/fuzz/fuzz_runtime.h"

namespace {

std::string g_packet;
plugin_abi::init_ifc* g_init = nullptr;

const char* packet_info(std::int32_t& size) {
  size = static_cast<std::int32_t>(g_packet.size());
  return g_packet.data();
}

qorjson::element take(const std::string& key) {
  qorjson::element found;
  g_init->get_state()->state_get(xapi_in<std::string>(&key), xapi_out<qorjson::element>(&found));
  g_init->get_state()->state_del(xapi_in<std::string>(&key));
  return found;
}

// The feature names publishing should give, or null when the packet does
// not decode (publishing then goes on with a partial tree).
bool expected_features(qorjson::element& names) {
  qorjson::element decoded;
  vopa::netbuf packet;
  packet.append(g_packet.data(), static_cast<int>(g_packet.size()));
  try {
    decoded.pop(packet, false);
  } catch (const vopa::exception&) {
    return false;
  }
  const qorjson::element* features = decoded.c_get("features");
  if (!features || !features->c_object()) return true;
  auto& list = names.make_array();
  for (const auto& member : *features->c_object()) list.emplace_back().make_string() = member.first;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  g_init = qor_tesna::plugin_v4::make_plugin_init(nullptr, qor_tesna::plugin_v4::make_state_ifc("fuzz_info"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_packet.assign(reinterpret_cast<const char*>(data), size);
  qor_tesna::plugin_v4::publish_plugin_info(g_init, "p", &packet_info);
  take("versions.p");
  const qorjson::element published = take("features.p");
  qorjson::element expected;
  if (expected_features(expected) && !published.equal(expected)) __builtin_trap();
  return 0;
}
