#include "ioloop/rpt_module.h"

#include "runtime/big_lock.h"
#include "ioloop/selector.h"

namespace {

rptModule* the_module = nullptr;

}  // namespace

bool rptModule::has_selector() const {
  vopa::big_lock_guard hold;
  return m_current != nullptr;
}

void rptModule::wake_up() {
  vopa::big_lock_guard hold;
  // The selector deletes itself only when its loop ends, which never happens
  // while it is running, so the pointer stays valid.
  if (!m_current) m_current = new selector(*this, nullptr);
  m_current->wake();
}

void init_rptModule(int) {
  if (!the_module) the_module = new rptModule();
}

rptModule* rpt_module() { return the_module; }
