// The packaged plug-in catalogue: any bytes decode to a catalogue or to
// nothing, and a decoded catalogue packs and decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "tools/console/plugins_catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const qor_console::plugin_catalogue catalogue = qor_console::decode_plugins_info(bytes);
  if (catalogue.empty()) return 0;
  std::string again;
  vopa::vopa_packet<qor_console::plugin_catalogue>::push(again, catalogue);
  if (qor_console::decode_plugins_info(again) != catalogue) std::abort();
  return 0;
}
