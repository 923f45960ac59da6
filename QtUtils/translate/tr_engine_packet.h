#pragma once

#include <concepts>
#include <map>
#include <string>

#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "translate/tr_engine.h"

namespace vopa {

// An alias record, read back third string first.
template <>
struct vopa_packet<tr_engine::alias_map> {
  template <packet_carrier C>
  static void pop(C& c, tr_engine::alias_map& record) {
    vopa_packet<std::string>::pop(c, record.third);
    vopa_packet<std::string>::pop(c, record.second);
    vopa_packet<std::string>::pop(c, record.first);
  }
};

// The translations packet, as shipped in the resource folder and downloaded
// from the relay. Taken from the end: the aliases, the translations, the
// sequence string, then a nested block (always present, empty when it
// carries nothing) with the languages and a further block in front of them;
// that one holds a resources map, which is read and dropped, and a last
// block that is skipped unread. Bytes in front of the last value taken at
// each level are never read, so a newer writer may put more there.
//
// Replaces the engine's seq, translations and aliases, and its languages
// when the first block is not empty; never touches the substitutes. Each
// field is read whole before it replaces the engine's, so on a short or
// malformed packet (vopa::exception "error parsing packet" or "number too
// big to be stored in native variable") the fields read before stay
// replaced and the rest keep what they held. Texts are taken as bytes:
// nothing in them is decoded, unescaped or trusted as markup. What the
// packet leaves unread stays in `packet`.
template <>
struct vopa_packet<tr_engine> {
  template <class C>
    requires std::same_as<C, netbuf>
  static void pop(C& packet, tr_engine& engine);
};

extern template void vopa_packet<tr_engine>::pop<netbuf>(netbuf&, tr_engine&);

// The resources map of the second block: read in full, so that a malformed
// one fails the packet, and never kept.
using tr_packet_resources = std::map<std::string, std::map<std::string, std::map<std::string, netbuf>>>;

}  // namespace vopa
