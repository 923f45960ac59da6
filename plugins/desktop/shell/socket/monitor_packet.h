#pragma once

#include <cstdint>

#include "context/plugin_caps.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace vopa {

// One monitor rectangle of the "my_monitors" command: left, top, right and
// bottom pushed in this order.
template <>
struct vopa_packet<desktop::monitor_edges> {
  template <packet_carrier C>
  static void push(C& c, const desktop::monitor_edges& edges) {
    vopa_packet<std::int32_t>::push(c, edges.left);
    vopa_packet<std::int32_t>::push(c, edges.top);
    vopa_packet<std::int32_t>::push(c, edges.right);
    vopa_packet<std::int32_t>::push(c, edges.bottom);
  }

  template <packet_carrier C>
  static void pop(C& c, desktop::monitor_edges& edges) {
    vopa_packet<std::int32_t>::pop(c, edges.bottom);
    vopa_packet<std::int32_t>::pop(c, edges.right);
    vopa_packet<std::int32_t>::pop(c, edges.top);
    vopa_packet<std::int32_t>::pop(c, edges.left);
  }
};

}  // namespace vopa
