#pragma once

#include <atomic>

#include "runtime/executor.h"
#include "runtime/semaphore.h"

// Counts the runs of one batch of jobs down and signals the last, so a
// benchmark can post N jobs and wait until all have run.
struct batch {
  std::atomic<long> left{0};
  vopa::semaphore done{0, 0};

  void one_done() {
    if (left.fetch_sub(1) == 1) done.post();
  }
  static void run(void* data) { static_cast<batch*>(data)->one_done(); }
  vopa::runnable job() { return vopa::runnable{&run, nullptr, this}; }
};
