// The installer's index "plugins.map" as found on disk: it either decodes or
// throws, and what decodes is written back and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/exception.h"
#include "qor_tesna_plugin/plugins_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qor_tesna::plugins_index index;
  try {
    index = qor_tesna::decode_plugins_index(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const vopa::exception&) {
    return 0;
  }
  if (qor_tesna::decode_plugins_index(qor_tesna::encode_plugins_index(index)) != index) __builtin_trap();
  return 0;
}
