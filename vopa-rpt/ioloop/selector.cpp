/*
 * Runs the loop that alternates between waiting without the big lock and working under it.
 */
#include "ioloop/selector.h"

#include <string>

#include "runtime/big_lock.h"

selector::selector(vopa::piggyback_executor& owner, vopa::semaphore* started)
    : vopa::thread(true, std::string(), 0), m_owner(owner), m_started(started) {
  // Comes last because the new thread uses the members, which are all built by now.
  detach(normal);
}

void selector::run() {
  if (m_started) m_started->post();
  for (;;) {
    {
      vopa::big_lock_guard hold;
      if (!m_running && m_table.sockets.empty()) return;
      m_table.fill(m_wait);
    }
    const bool woke = m_wait.run();

    vopa::big_lock_guard hold;
    if (m_running) m_owner.execute_tasks();
    if (woke) m_table.dispatch(m_wait);
  }
}
