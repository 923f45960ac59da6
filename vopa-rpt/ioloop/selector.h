#pragma once

#include "runtime/piggyback_executor.h"
#include "runtime/semaphore.h"
#include "runtime/thread.h"
#include "ioloop/native_select.h"
#include "ioloop/socket_table.h"

// The thread of the global socket I/O loop. Each pass, under the big lock,
// it refills its wait set from the socket table, releases the lock only
// around the wait, then runs the owner's queued tasks and serves the ready
// sockets. The object deletes itself when its loop ends, which is only once
// it is no longer running and its socket table is empty.
class selector final : public vopa::thread {
 public:
  // Makes the wait set and starts the thread, which runs the tasks queued on
  // owner and posts started (when not null) once it runs. Throws the
  // function exception "native_select" when the wake pipe cannot be made and
  // "detach" when the thread cannot start; nothing is left behind then.
  selector(vopa::piggyback_executor& owner, vopa::semaphore* started);

  // Makes the loop run a pass soon; any thread may call it.
  void wake() { m_wait.wake(); }

  void run() override;

 private:
  vopa::piggyback_executor& m_owner;
  native_select m_wait;
  socket_table m_table;
  vopa::semaphore* m_started;
  bool m_running = true;
};
