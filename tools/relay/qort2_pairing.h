#pragma once

#include "tools/relay/relay_sessions.h"

namespace standin {

// The "QORT2" pairing is part of the relay's sessions; this name stays for
// the tests that join channels by hand ("pair").
using qort2_pairing = relay_sessions;

}  // namespace standin
