#pragma once

#include "runtime/piggyback_executor.h"

class selector;

// The relay stack's own socket loop: one object per process that is a
// piggy-back executor whose tasks run on the loop's selector thread, with the
// big lock held. The selector, and with it the thread, is made by the first
// posted task; until then the module is idle and costs no thread.
class rptModule : public vopa::piggyback_executor {
 public:
  rptModule() = default;

  // Whether the selector thread has been started. Takes the big lock.
  bool has_selector() const;

 protected:
  // Makes the selector on first use, then wakes it. Throws when the selector
  // cannot be made (no wake pipe, no thread), so the post fails.
  void wake_up() override;

 private:
  selector* m_current = nullptr;  // under the big lock; lives until the process ends
};

// Module initialiser: creates the process's module, which then lives until
// the process ends; later calls keep it. watchdog_ms is the time with which
// each pass of the loop is to feed the watchdog (0: none); the runtime has no
// watchdog sections, so it is not used.
void init_rptModule(int watchdog_ms);

// The module made by init_rptModule; null before.
rptModule* rpt_module();
