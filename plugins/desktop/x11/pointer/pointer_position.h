#pragma once

#include "connection/connection.h"
#include "image/rect.h"

namespace x11 {

// The pointer's position on the root window (one round trip); (0, 0) when
// the server does not answer.
vopa_abi::Point query_pointer(const connection& x);

}  // namespace x11
