#include "tools/relay/relay_timer.h"

#include <algorithm>
#include <utility>

namespace standin {

thread_timer::~thread_timer() {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_stopping = true;
    m_changed.notify_all();
  }
  if (m_thread.joinable()) m_thread.join();
}

void thread_timer::after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_stopping) return;
  m_waiting.push_back(waiting{clock::now() + delay, ++m_given, std::move(task)});
  if (!m_thread.joinable()) m_thread = std::thread([this] { loop(); });
  m_changed.notify_all();
}

void thread_timer::loop() {
  std::unique_lock<std::mutex> hold(m_mutex);
  while (!m_stopping) {
    if (m_waiting.empty()) {
      m_changed.wait(hold);
      continue;
    }
    const auto first = std::min_element(m_waiting.begin(), m_waiting.end(),
                                        [](const waiting& a, const waiting& b) {
                                          return a.due != b.due ? a.due < b.due : a.order < b.order;
                                        });
    // A copy: the wait lets go of the lock, and a task given meanwhile may
    // move the waiting ones.
    if (const clock::time_point due = first->due; clock::now() < due) {
      m_changed.wait_until(hold, due);
      continue;
    }
    std::function<void()> task = std::move(first->task);
    m_waiting.erase(first);
    // Without the lock: the task may give the timer more work.
    hold.unlock();
    task();
    hold.lock();
  }
}

}  // namespace standin
