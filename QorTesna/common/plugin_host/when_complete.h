#pragma once

#include <functional>
#include <utility>

#include "runtime/executor.h"
#include "runtime/fut.h"
#include "runtime/ptask.h"

namespace qor_tesna::plugin_v4 {

// Runs then(f) on ex once f has completed, with a value or failed; then
// reads the outcome from f itself. Throws the function exception
// "ptask_void" for an empty executor.
template <class T>
void when_complete(const vopa::executor& ex, const vopa::fut<T>& f,
                   std::function<void(const vopa::fut<T>&)> then) {
  class task final : public vopa::ptask_void {
   public:
    task(const vopa::executor& e, const vopa::fut<T>& w, std::function<void(const vopa::fut<T>&)> t)
        : vopa::ptask_void(e), m_waited(w), m_then(std::move(t)) {
      add_dependency(m_waited);
    }
    void remove_notify() override { vopa::ptask_void::remove_notify(m_waited); }
    void run() override { m_then(m_waited); }

   private:
    vopa::fut<T> m_waited;
    std::function<void(const vopa::fut<T>&)> m_then;
  };
  (new task(ex, f, std::move(then)))->start();
}

}  // namespace qor_tesna::plugin_v4
