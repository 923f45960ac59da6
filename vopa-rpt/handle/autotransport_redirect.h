#pragma once

#include <string>

#include "handle/autotransport.h"

// Where a connect goes after the relay redirected it. Both redirects drop
// the handle's last attempt, which led to the server that sent the client
// away; the connect then builds a new selection from the changed options.

// The destination that follows a service address: the address with the
// ports of the old original destination, "svc1" and "relay1:7615,443" give
// "svc1:7615,443"; without ports the address alone. An IPv6 address is put
// in brackets before its ports, and an IPv6 original without ports keeps
// none ("2001:db8::1" has no port list).
std::string service_reconnect_target(const std::string& address, const std::string& original);

// With the big lock held: the relay named `address` as the service's
// address. "connect" becomes service_reconnect_target, "original" the
// address, "additional" goes, and so does the last attempt.
void follow_service_address(autotransport_& state, const std::string& address);

// With the big lock held: the relay suggested a georeconnect; the next
// selection chooses its destination afresh, without the last attempt.
void follow_georeconnect(autotransport_& state);
