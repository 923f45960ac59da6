// A plug-in's info as its library hands it over: registering its schema
// never crashes, lets nothing out, and never changes what other owners
// published or the store's table of paths.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/exception.h"
#include "config/configuration.h"
#include "json/element.h"
#include "netbuf/netbuf.h"
#include "settings_store/settings.h"
#include "support/fuzz/fuzz_runtime.h"

namespace {

vopa::refc_obj<qor_tesna::configuration_i> g_tree;
std::string g_untouched;

// What no registration of the owner "fuzz" may change.
std::string others() {
  std::string text;
  for (const char* path : {"settings.paths", "config.settings.paths", "settings.schema.sentinel",
                           "settings.defaults.sentinel"}) {
    qorjson::element found;
    text += g_tree->get_element(path, found) ? found.to_javascript() : "missing";
    text += '\n';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  g_tree = qor_tesna::configuration_simple("");
  qor_tesna::settings::startup(g_tree);
  const std::string sentinel = R"({"settings":{"k":{"text":"K","type":"number","default":"3"}}})";
  qorjson::element info;
  qorjson::element::parse_json(info, sentinel.data(), static_cast<int>(sentinel.size()));
  qor_tesna::settings::schema_add("sentinel", info);
  g_untouched = others();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vopa::netbuf packet;
  packet.append(reinterpret_cast<const char*>(data), static_cast<int>(size));
  qorjson::element info;
  try {
    info.pop(packet, false);
  } catch (const vopa::exception&) {
    return 0;  // publishing registers nothing of a packet that does not decode
  }
  qor_tesna::settings::schema_add("fuzz", info);
  if (others() != g_untouched) __builtin_trap();
  // The registry keeps its items; the tree stays small.
  g_tree->erase("settings.schema.fuzz");
  g_tree->erase("settings.defaults.fuzz");
  return 0;
}
