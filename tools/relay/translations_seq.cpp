/*
 * Reaches one string inside a serialized packet by popping, from the end, the fields that were
 * pushed after it. Each pop shortens the local copy, so the order of the pops must mirror the
 * packet's layout.
 */
#include "tools/relay/translations_seq.h"

#include <map>

#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace standin {

std::string translations_seq(std::string packet) {
  unsigned long long aliases = 0;
  vopa::vopa_packet<unsigned long long>::pop(packet, aliases);
  // Each entry takes bytes, so a count larger than the packet fails soon.
  for (unsigned long long i = 0; i < aliases; ++i) {
    for (int field = 0; field < 4; ++field) {
      // The value is dropped; the pop matters for the bytes it removes.
      std::string ignored;
      vopa::vopa_packet<std::string>::pop(packet, ignored);
    }
  }
  using texts = std::map<std::string, std::map<std::string, std::map<std::string, std::map<std::string, std::string>>>>;
  texts translated;
  vopa::vopa_packet<texts>::pop(packet, translated);
  std::string seq;
  vopa::vopa_packet<std::string>::pop(packet, seq);
  return seq;
}

}  // namespace standin
