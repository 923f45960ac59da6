#pragma once

#include <memory>

#include "runtime/executor.h"

namespace vopa {

// Posts a job object (a class with run()) to ex. An executor that refuses
// the job leaves it with the caller: then the job is deleted unrun here and
// the executor's exception passes on.
template <class T>
void post_job(const executor& ex, std::unique_ptr<T> job) {
  runnable r = runnable_f(std::move(job));
  try {
    ex.execute(r);
  } catch (...) {
    r.del(r.data);
    throw;
  }
}

}  // namespace vopa
