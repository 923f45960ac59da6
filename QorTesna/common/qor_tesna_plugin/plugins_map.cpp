/*
 * Encodes and decodes the index through the same vopa_packet type, so both directions share one
 * layout; decoding works on its own copy of the bytes.
 */
#include "qor_tesna_plugin/plugins_map.h"

#include "packet/packet_containers.h"

namespace qor_tesna {

std::string encode_plugins_index(const plugins_index& index) {
  std::string bytes;
  vopa::vopa_packet<plugins_index>::push(bytes, index);
  return bytes;
}

plugins_index decode_plugins_index(std::string bytes) {
  plugins_index index;
  vopa::vopa_packet<plugins_index>::pop(bytes, index);
  return index;
}

}  // namespace qor_tesna
