#pragma once

#include "runtime/object.h"
#include "runtime/thread.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace vopa {

// The stop task of a reliable channel: checks at the channel's stop-check
// interval until the send queues have drained or the deadline (seconds on
// the relative clock) has passed, then the channel is stopped. Deletes
// itself when it ends.
class rsc_stop : public thread {
 public:
  // Starts the task at once.
  rsc_stop(object<rptSafeChannel> channel, long deadline);
  ~rsc_stop() override;

  void run() override;

 private:
  object<rptSafeChannel> m_channel;
  long m_deadline;
};

}  // namespace vopa
