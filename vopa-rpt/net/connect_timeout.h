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

// Stops the clock of a connect time-out while the attempt waits for someone
// outside the connection, such as a person asked for a proxy password, and
// starts it again afterwards with the time that was left at the pause.
// Pauses nest: the clock runs again after the last resume. Once the attempt
// has its outcome both do nothing. Any thread may call them.
class connect_timeout_clock : public virtual refc_obj_class {
 public:
  virtual void pause() = 0;
  // A timer that cannot be scheduled again fails the attempt with the
  // scheduler's error, so that it cannot hang.
  virtual void resume() = 0;
  ~connect_timeout_clock() override = default;
};

// create_netmt_connect_timeout that also hands out the time-out's clock.
refc_obj<i_netmt_connect_sink> create_netmt_connect_timeout(const executor& executor,
                                                            refc_obj<i_netmt_connect_sink> sink,
                                                            long long timeout,
                                                            refc_obj<connect_timeout_clock>& clock);

}  // namespace vopa
