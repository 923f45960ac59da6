#include "tools/console/plugins_catalogue.h"

#include "base/exception.h"
#include "files/whole_file.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace qor_console {

plugin_catalogue decode_plugins_info(const std::string& bytes) {
  std::string rest = bytes;
  plugin_catalogue catalogue;
  try {
    vopa::vopa_packet<plugin_catalogue>::pop(rest, catalogue);
  } catch (const vopa::exception&) {
    return {};
  }
  // Bytes before the packet are no part of the format.
  if (!rest.empty()) return {};
  return catalogue;
}

plugin_catalogue read_plugins_info(const std::string& path) {
  std::string bytes;
  try {
    vopa::get_file(bytes, path);
  } catch (const vopa::exception&) {
    return {};
  }
  return decode_plugins_info(bytes);
}

}  // namespace qor_console
