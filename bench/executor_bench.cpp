// Post-and-run throughput of the queued executor: post N runnables from one
// thread and wait until all have run on a worker thread. The queued executor
// sits on a plain one-thread worker queue; the baseline is that same kind of
// worker queue (std::mutex, std::deque, std::condition_variable, one
// std::thread) taking std::function jobs directly. Both run the same
// counting job.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/executor.h"
#include "startup/init.h"
#include "runtime/queued_executor.h"
#include "runtime/semaphore.h"
#include "batch_counter.h"
#include "ratio_reporter.h"

namespace {

// One worker thread serving a locked deque of jobs.
template <class Job>
class worker_queue {
 public:
  worker_queue() : m_thread([this] { loop(); }) {}
  ~worker_queue() {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
  }

  void post(Job job) {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;) {
      m_wake.wait(hold, [this] { return m_stop || !m_jobs.empty(); });
      if (m_jobs.empty()) return;
      Job job = std::move(m_jobs.front());
      m_jobs.pop_front();
      hold.unlock();
      run(job);
      hold.lock();
    }
  }
  static void run(std::function<void()>& job) { job(); }
  static void run(const vopa::runnable& job) { vopa::execute_runnable(job); }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Job> m_jobs;
  bool m_stop = false;
  std::thread m_thread;
};

// The worker queue as the queued executor's target.
vopa::executor as_executor(worker_queue<vopa::runnable>& w) {
  auto post = [](void* ctx, vopa_api_run_fn run, vopa_api_del_fn del, void* data) {
    static_cast<worker_queue<vopa::runnable>*>(ctx)->post(vopa::runnable{run, del, data});
  };
  return vopa::executor{post, &w};
}

void BM_QueuedExecutor(benchmark::State& state) {
  const long n = state.range(0);
  worker_queue<vopa::runnable> worker;
  vopa::queued_executor queue(as_executor(worker));
  batch b;
  for (auto _ : state) {
    b.left = n;
    for (long i = 0; i < n; ++i) queue.execute(b.job());
    b.done.wait();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Baseline(benchmark::State& state) {
  const long n = state.range(0);
  worker_queue<std::function<void()>> worker;
  batch b;
  for (auto _ : state) {
    b.left = n;
    for (long i = 0; i < n; ++i) worker.post([&b] { b.one_done(); });
    b.done.wait();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Real time: both sides depend on how soon the system wakes the worker.
BENCHMARK(BM_QueuedExecutor)->Arg(1)->Arg(100)->Arg(10000)->UseRealTime();
BENCHMARK(BM_Baseline)->Arg(1)->Arg(100)->Arg(10000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  static vopa::init runtime(nullptr);
  if (!ratio_reporter::initialize(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::vector<ratio_reporter::comparison> comparisons;
  for (const std::string n : {"1", "100", "10000"})
    comparisons.push_back({"queued executor, " + n + " runnables", "BM_QueuedExecutor/" + n,
                           "BM_Baseline/" + n});
  reporter.print(comparisons);
  benchmark::Shutdown();
  return 0;
}
