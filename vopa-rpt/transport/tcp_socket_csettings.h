#pragma once

#include "net/settings_filter.h"
#include "runtime/refc_obj.h"

namespace vopa {

// The TCP settings of every attempt of the transport selection: with mtu > 0
// the socket's largest write becomes mtu and its send buffer one and a half
// times that; nothing with mtu < 1. Settings that cannot be applied are
// logged and skipped; the connection goes on.
refc_obj<i_netmt_connection_settings> create_tcp_socket_csettings(int mtu);

}  // namespace vopa
