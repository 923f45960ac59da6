#include "plugin_host/plugin_info.h"

#include "json/element.h"
#include "log/errlog.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/xapi_in_element.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_host/escaped_log.h"
#include "plugin_host/plugin_init_mutex.h"
#include "runtime/rec_mutex.h"
#include "settings_store/settings.h"

namespace qor_tesna::plugin_v4 {
namespace {

constexpr const char* area = "register_plugin";
// Where an info function let an exception out.
constexpr int site_info_function = 12;

// Decodes the packet the info function gives into out; false when it gives
// none. What the function lets out is logged here and passed on.
bool read_info(plugin_abi::init_ifc::info_fn info, qorjson::element& out) {
  if (!info) return false;
  std::int32_t size = 0;
  const char* bytes = nullptr;
  try {
    bytes = info(size);
  } catch (...) {
    log_escaped(area, site_info_function);
    throw;
  }
  if (!bytes || size <= 0) return false;
  vopa::netbuf packet;
  packet.append(bytes, size);
  out.pop(packet, false);
  return true;
}

void publish(plugin_abi::state_ifc& root, const std::string& key, const qorjson::element& value) {
  root.state_set(xapi_in<std::string>(&key), xapi_in<qorjson::element>(&value), false);
}

}  // namespace

void publish_plugin_info(plugin_abi::init_ifc* init, const std::string& name,
                         plugin_abi::init_ifc::info_fn info) {
  qorjson::element element;
  try {
    if (read_info(info, element)) {
      vopa::rec_lock hold(init_mutex(init));
      settings::schema_add(name.c_str(), element);
    }
  } catch (...) {
    vopa::errlog(area).log(0, "failed to get plugin info");
  }
  plugin_abi::state_ifc* root = init->get_state();
  if (!root) return;
  const qorjson::element* about = element.c_get("info");
  if (about && about->c_object()) publish(*root, "versions." + name, *about);
  const qorjson::element* features = element.c_get("features");
  if (features && features->c_object()) {
    // Object members are kept in ascending byte order of their names.
    qorjson::element names;
    auto& list = names.make_array();
    for (const auto& member : *features->c_object()) list.emplace_back().make_string() = member.first;
    publish(*root, "features." + name, names);
  }
}

}  // namespace qor_tesna::plugin_v4
