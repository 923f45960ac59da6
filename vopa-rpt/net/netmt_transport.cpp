/*
 * Defines the socket layer's three live-object counters, starting at zero.
 */
#include "net/netmt_transport.h"

namespace vopa {

live_counter g_netmt_transport_counter{0};
live_counter g_netmt_sink_counter{0};
live_counter g_netmt_accept_connection_counter{0};

}  // namespace vopa
