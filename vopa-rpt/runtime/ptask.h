#pragma once

#include <atomic>
#include <cstdint>

#include "base/exception.h"
#include "runtime/executor.h"
#include "runtime/fut.h"
#include "runtime/live_counters.h"

namespace vopa {

// A piece of work that waits for the futures it depends on and then runs on
// its executor. The pending count starts at 1 (released by start()); each
// dependency that is still pending when subscribed adds 1 and takes it away
// when it resolves. At 0 the task is posted; the executor runs it and then
// deletes it. A task that is never started is never posted nor deleted.
class ptask_void {
 public:
  // Throws the function exception "ptask_void" for an empty executor.
  explicit ptask_void(const executor& ex);
  ptask_void(const ptask_void&) = delete;
  ptask_void& operator=(const ptask_void&) = delete;

  // Removes this task's subscriptions from its dependencies (on the first
  // failure, so the task runs at once).
  virtual void remove_notify() = 0;
  virtual void run() = 0;
  virtual ~ptask_void();

  // The subscription callbacks: cnt_inc is the on_add (its argument is the
  // pending count), fut_value and fut_exception take the task.
  static void cnt_inc(void* pending_count);
  static void fut_value(void* task);
  static void fut_exception(void* task, const char* text);

  void dec();
  void start() { dec(); }

  // Subscribes to a dependency; one that is already resolved adds nothing.
  template <class U>
  void add_dependency(const fut<U>& f) {
    bool failed = false;  // run() finds the failure through the future itself
    f.add_notify(notify_record(), &cnt_inc, &m_pending, failed);
  }
  // Drops the subscription to a still pending dependency and counts it down.
  template <class U>
  void remove_notify(const fut<U>& f) {
    if (f.remove_notify(notify_record())) dec();
  }

 private:
  xapi_fut_notify notify_record() { return xapi_fut_notify{this, &fut_value, &fut_exception}; }

  executor m_executor;
  std::atomic<int32_t> m_pending{1};
  object_counter<&g_ptask_counter> m_live;
};

// A task with a result future.
template <class T>
class ptask : public ptask_void {
 public:
  using ptask_void::ptask_void;
  using ptask_void::remove_notify;

  const fut<T>& result() const { return m_result; }

 protected:
  // When the dependency has failed, fails the result with its exception.
  template <class U>
  bool pass_exception(const fut<U>& arg) {
    const exception* e = arg.try_exception();
    if (!e) return false;
    m_result.set_exception(*e);
    return true;
  }

  // Sets the result to compute()'s value. A vopa::exception it throws becomes
  // the result's exception; any other one a default vopa::exception.
  template <class F>
  void settle(F&& compute) {
    try {
      m_result.set(compute());
    } catch (const exception& e) {
      m_result.set_exception(e);
    } catch (...) {
      m_result.set_exception(exception());
    }
  }

  fut<T> m_result;
};

// Takes the task's result future, starts the task and returns the future.
// After start() the task may already have run and been deleted.
template <class T>
fut<T> ptask_return(ptask<T>* task) {
  fut<T> result = task->result();
  task->start();
  return result;
}

}  // namespace vopa
