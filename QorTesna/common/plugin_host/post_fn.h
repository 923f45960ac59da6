#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "runtime/executor.h"
#include "runtime/post_job.h"

namespace qor_tesna::plugin_v4 {

// Posts a function to ex; throws as vopa::post_job when ex refuses it.
inline void post_fn(const vopa::executor& ex, std::function<void()> body) {
  struct job {
    std::function<void()> body;
    void run() { body(); }
  };
  vopa::post_job(ex, std::make_unique<job>(job{std::move(body)}));
}

}  // namespace qor_tesna::plugin_v4
