#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace standin {

// Runs work later. The relay's delays go through it, so that a test can
// hold the time and run what is due itself instead of waiting it out.
class relay_timer {
 public:
  virtual ~relay_timer() = default;
  // Runs `task` once `delay` has passed, on a thread of the timer's. A task
  // still waiting when the timer is destroyed never runs.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// The timer of the running relay: one thread of its own, started with the
// first task, runs the tasks at their times, the earliest first (among
// equal times, the one given first). The destructor waits for a task that
// runs and drops the rest; whatever the tasks use must outlive it.
class thread_timer final : public relay_timer {
 public:
  thread_timer() = default;
  ~thread_timer() override;
  thread_timer(const thread_timer&) = delete;
  thread_timer& operator=(const thread_timer&) = delete;

  void after(std::chrono::milliseconds delay, std::function<void()> task) override;

 private:
  using clock = std::chrono::steady_clock;
  struct waiting {
    clock::time_point due;
    unsigned long long order;
    std::function<void()> task;
  };
  void loop();

  std::mutex m_mutex;  // guards what follows
  std::condition_variable m_changed;
  std::vector<waiting> m_waiting;
  unsigned long long m_given = 0;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace standin
