// One-shot task throughput of the scheduler: schedule N tasks that are due at
// once and wait until all have run. The baseline is a plain timer queue (one
// std::thread, a std::mutex, a std::condition_variable and a
// std::priority_queue) doing the same work with the same runnables.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "runtime/executor.h"
#include "startup/init.h"
#include "runtime/scheduler.h"
#include "runtime/semaphore.h"
#include "batch_counter.h"
#include "ratio_reporter.h"

namespace {

// The baseline: tasks ordered by due time, then by arrival, run by one thread
// outside the lock.
class baseline_timer_queue {
 public:
  using clock = std::chrono::steady_clock;

  baseline_timer_queue() : m_thread([this] { loop(); }) {}
  ~baseline_timer_queue() {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
  }

  void schedule(clock::time_point due, const vopa::runnable& job) {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_queue.push(entry{due, ++m_seq, job});
    }
    m_wake.notify_one();
  }

 private:
  struct entry {
    clock::time_point due;
    long long seq;
    vopa::runnable job;
    bool operator>(const entry& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };

  void loop() {
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;) {
      if (m_stop) return;
      if (m_queue.empty()) {
        m_wake.wait(hold);
        continue;
      }
      const entry first = m_queue.top();
      if (first.due > clock::now()) {
        m_wake.wait_until(hold, first.due);
        continue;
      }
      m_queue.pop();
      hold.unlock();
      vopa::execute_runnable(first.job);
      hold.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::priority_queue<entry, std::vector<entry>, std::greater<entry>> m_queue;
  long long m_seq = 0;
  bool m_stop = false;
  std::thread m_thread;
};

void BM_Scheduler(benchmark::State& state) {
  const long n = state.range(0);
  batch b;
  for (auto _ : state) {
    b.left = n;
    for (long i = 0; i < n; ++i) vopa::schedule_task(0, vopa::schedule_once, false, b.job());
    b.done.wait();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Baseline(benchmark::State& state) {
  const long n = state.range(0);
  baseline_timer_queue queue;
  batch b;
  for (auto _ : state) {
    b.left = n;
    for (long i = 0; i < n; ++i) queue.schedule(baseline_timer_queue::clock::now(), b.job());
    b.done.wait();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Real time: both sides depend on how soon the system wakes a thread.
BENCHMARK(BM_Scheduler)->Arg(1)->Arg(100)->Arg(10000)->UseRealTime();
BENCHMARK(BM_Baseline)->Arg(1)->Arg(100)->Arg(10000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  static vopa::init runtime(nullptr);
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::vector<ratio_reporter::comparison> comparisons;
  for (const std::string n : {"1", "100", "10000"})
    comparisons.push_back({"scheduler, " + n + " tasks", "BM_Scheduler/" + n, "BM_Baseline/" + n});
  reporter.print(comparisons);
  benchmark::Shutdown();
  return 0;
}
