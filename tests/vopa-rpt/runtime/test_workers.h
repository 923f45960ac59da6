#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/executor.h"

namespace vopa_test {

// A small pool of plain threads serving as an executor with real
// concurrency, for tests of code that sits on top of an executor. The
// destructor runs what is still queued and joins the threads.
class test_workers {
 public:
  explicit test_workers(int threads) {
    for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { serve(); });
  }
  ~test_workers() {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads) t.join();
  }
  test_workers(const test_workers&) = delete;
  test_workers& operator=(const test_workers&) = delete;

  vopa::executor executor() { return vopa::executor{&post, this}; }

 private:
  static void post(void* ctx, vopa_api_run_fn run, vopa_api_del_fn del, void* data) {
    auto* self = static_cast<test_workers*>(ctx);
    {
      std::lock_guard<std::mutex> hold(self->m_mutex);
      self->m_queue.push_back(vopa::runnable{run, del, data});
    }
    self->m_wake.notify_one();
  }

  void serve() {
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;) {
      m_wake.wait(hold, [this] { return m_stopping || !m_queue.empty(); });
      if (m_queue.empty()) return;
      vopa::runnable r = m_queue.front();
      m_queue.pop_front();
      hold.unlock();
      vopa::execute_runnable(r);
      hold.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<vopa::runnable> m_queue;
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

}  // namespace vopa_test
