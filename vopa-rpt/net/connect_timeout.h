#pragma once

#include "runtime/executor.h"
#include "runtime/refc_obj.h"
#include "net/netmt_transport.h"

namespace vopa {

// Wraps a connect sink in a time-out: unless an outcome arrives within
// timeout milliseconds, sink gets failed("connection timeout") on executor.
// Exactly one outcome reaches sink, whichever comes first, also when the
// timer and the connecting code report at the same moment on different
// threads. A connection that arrives after the time-out is disconnected at
// once. Throws when the timer cannot be scheduled.
refc_obj<i_netmt_connect_sink> create_netmt_connect_timeout(const executor& executor,
                                                            refc_obj<i_netmt_connect_sink> sink,
                                                            long long timeout);

}  // namespace vopa
