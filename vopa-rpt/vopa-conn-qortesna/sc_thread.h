#pragma once

#include "runtime/object.h"
#include "runtime/thread.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace vopa {

// The reconnect thread of a reliable channel, from its start until it has
// seen the channel stopped: fetches framed channels from the factory when
// asked, takes the current one down on reconnect(), turns breaks and
// failures into status texts and runs the send step when woken. Deletes
// itself when it ends, releasing its handle.
class sc_thread : public thread {
 public:
  // Starts the thread at once.
  explicit sc_thread(object<rptSafeChannel> channel);
  ~sc_thread() override;

  void run() override;

 private:
  object<rptSafeChannel> m_channel;
};

}  // namespace vopa
