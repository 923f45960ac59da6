#pragma once

#include "base/exception.h"
#include "runtime/executor.h"
#include "runtime/fut.h"
#include "runtime/ptask.h"
#include "runtime/svar2.h"

namespace vopa {

// A task over one future whose result carries that future's outcome without
// failing: alternative 1 its value, alternative 2 its exception.
template <class T>
class pcatchtask : public ptask<svar2<T, exception>> {
 public:
  using outcome = svar2<T, exception>;

  pcatchtask(const executor& ex, const fut<T>& source) : ptask<outcome>(ex), m_source(source) {
    this->add_dependency(m_source);
  }

  void remove_notify() override { ptask_void::remove_notify(m_source); }

  void run() override {
    if (const exception* e = m_source.try_exception())
      this->m_result.set(outcome::make2(*e));
    else
      this->m_result.set(outcome::make1(m_source.get()));
  }

 private:
  fut<T> m_source;
};

// Resolves, on the executor, once f resolves; never fails itself.
template <class T>
fut<svar2<T, exception>> pcatch(const executor& ex, const fut<T>& f) {
  return ptask_return(new pcatchtask<T>(ex, f));
}

}  // namespace vopa
