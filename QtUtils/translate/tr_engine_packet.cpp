#include "translate/tr_engine_packet.h"

#include <utility>

namespace vopa {
namespace {

// Reads a whole field before it replaces the engine's, so that a field cut
// short leaves the old one in place.
template <class T>
void replace_from(netbuf& packet, T& field) {
  T fresh{};
  vopa_packet<T>::pop(packet, fresh);
  field = std::move(fresh);
}

}  // namespace

template <class C>
  requires std::same_as<C, netbuf>
void vopa_packet<tr_engine>::pop(C& packet, tr_engine& engine) {
  replace_from(packet, engine.aliases);
  replace_from(packet, engine.translations);
  replace_from(packet, engine.seq);

  netbuf first;
  vopa_packet<netbuf>::pop(packet, first);
  if (first.empty()) return;
  replace_from(first, engine.languages);

  netbuf second;
  vopa_packet<netbuf>::pop(first, second);
  if (second.empty()) return;
  tr_packet_resources resources;
  vopa_packet<tr_packet_resources>::pop(second, resources);
  netbuf third;
  vopa_packet<netbuf>::pop(second, third);
}

template void vopa_packet<tr_engine>::pop<netbuf>(netbuf&, tr_engine&);

}  // namespace vopa
