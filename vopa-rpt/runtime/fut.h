#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/exception.h"
#include "runtime/rec_mutex.h"
#include "runtime/refc.h"
#include "runtime/semaphore.h"

// A completion subscription: on_value(context) when the future gets a value,
// on_exception(context, text) when it fails. It crosses module boundaries as
// three words, beside the other xapi_ records at global scope; a future holds
// each distinct record once.
struct xapi_fut_notify {
  void* context;
  void (*on_value)(void* context);
  void (*on_exception)(void* context, const char* text);
};

static_assert(std::is_standard_layout_v<xapi_fut_notify> &&
              std::is_trivially_copyable_v<xapi_fut_notify>);
static_assert(sizeof(xapi_fut_notify) == 24);
static_assert(offsetof(xapi_fut_notify, context) == 0);
static_assert(offsetof(xapi_fut_notify, on_value) == 8);
static_assert(offsetof(xapi_fut_notify, on_exception) == 16);

// Ordered by the three words in turn, as unsigned numbers.
inline bool operator<(const xapi_fut_notify& a, const xapi_fut_notify& b) {
  auto words = [](const xapi_fut_notify& n) {
    return std::make_tuple(reinterpret_cast<std::uintptr_t>(n.context),
                           reinterpret_cast<std::uintptr_t>(n.on_value),
                           reinterpret_cast<std::uintptr_t>(n.on_exception));
  };
  return words(a) < words(b);
}
inline bool operator==(const xapi_fut_notify& a, const xapi_fut_notify& b) {
  return a.context == b.context && a.on_value == b.on_value && a.on_exception == b.on_exception;
}

namespace vopa {

// A shared result cell: pending until it is set once, with a value or with a
// vopa::exception. Copies of the handle share the cell. Subscribers are told
// on the thread that completes the cell, after its lock is released.
//
//   vopa::fut<int> f;
//   worker(f);               // someday calls f.set(42)
//   int v = f.sync(1000);    // or subscribe with add_notify
template <class T>
class fut {
 public:
  fut() = default;

  // Complete the cell. A second completion throws the function exception
  // "set" (or "set_exception"). Subscribers run afterwards, in record order;
  // an exception from one is swallowed so that every one is told.
  void set(const T& value) const { complete_with_value(T(value)); }
  void set(T&& value) const { complete_with_value(std::move(value)); }
  void set_exception(const exception& e) const;

  // The value; throws a copy of the stored exception, or the function
  // exception "get" while pending. Never blocks.
  T get() const;

  // The stored exception, or null unless the cell has failed. Valid while a
  // handle to this future exists.
  const exception* try_exception() const;

  // While pending and n is not yet subscribed: calls on_add(arg) under the
  // cell's lock (it must only count) and subscribes n. When the cell has
  // failed, sets has_failed; when it holds a value, does nothing.
  void add_notify(const xapi_fut_notify& n, void (*on_add)(void*), void* arg,
                  bool& has_failed) const;
  // Removes n from a pending cell; true when it was subscribed.
  bool remove_notify(const xapi_fut_notify& n) const;

  // Waits for the result: for ever when ms is negative, else for ms
  // milliseconds. Returns the value or throws a copy of the exception. On
  // time-out throws vopa::exception "/timeout"; with fail_on_timeout the cell
  // itself fails with it, for every subscriber, otherwise only this caller
  // gives up.
  T sync(long long ms, bool fail_on_timeout = false) const;

  bool operator==(const fut& other) const noexcept { return m_cell == other.m_cell; }

 private:
  using notify_set = std::set<xapi_fut_notify>;
  // Index 0 pending (subscriptions, made on first use), 1 failed, 2 value.
  enum : std::size_t { pending = 0, failed = 1, has_value = 2 };
  struct cell {
    rec_mutex lock;
    std::variant<std::unique_ptr<notify_set>, exception, T> contents;
  };

  void complete_with_value(T&& value) const;
  // Stores e in a pending cell and hands back its subscriptions; the caller
  // holds the lock.
  std::unique_ptr<notify_set> fail_locked(exception&& e) const;
  T result_locked(const char* op_if_pending) const;
  static void tell_failure(const std::unique_ptr<notify_set>& subs, const std::string& text);

  static void post_waiter(void* sem) { static_cast<semaphore*>(sem)->post(); }
  static void post_waiter_failed(void* sem, const char*) { static_cast<semaphore*>(sem)->post(); }

  refc<cell> m_cell;
};

template <class T>
void fut<T>::complete_with_value(T&& value) const {
  std::unique_ptr<notify_set> subs;
  {
    rec_lock lock(m_cell->lock);
    if (m_cell->contents.index() != pending) throw exception::function("set");
    subs = std::move(std::get<pending>(m_cell->contents));
    m_cell->contents.template emplace<has_value>(std::move(value));
  }
  if (!subs) return;
  for (const xapi_fut_notify& n : *subs) {
    try {
      n.on_value(n.context);
    } catch (...) {
    }
  }
}

template <class T>
void fut<T>::set_exception(const exception& e) const {
  exception stored(e);
  const std::string text = stored.description();
  std::unique_ptr<notify_set> subs;
  {
    rec_lock lock(m_cell->lock);
    if (m_cell->contents.index() != pending) throw exception::function("set_exception");
    subs = fail_locked(std::move(stored));
  }
  tell_failure(subs, text);
}

template <class T>
std::unique_ptr<typename fut<T>::notify_set> fut<T>::fail_locked(exception&& e) const {
  std::unique_ptr<notify_set> subs = std::move(std::get<pending>(m_cell->contents));
  m_cell->contents.template emplace<failed>(std::move(e));
  return subs;
}

template <class T>
void fut<T>::tell_failure(const std::unique_ptr<notify_set>& subs, const std::string& text) {
  if (!subs) return;
  for (const xapi_fut_notify& n : *subs) {
    try {
      n.on_exception(n.context, text.c_str());
    } catch (...) {
    }
  }
}

template <class T>
T fut<T>::result_locked(const char* op_if_pending) const {
  switch (m_cell->contents.index()) {
    case has_value:
      return std::get<has_value>(m_cell->contents);
    case failed:
      throw exception(std::get<failed>(m_cell->contents));
    default:
      throw exception::function(op_if_pending);
  }
}

template <class T>
T fut<T>::get() const {
  rec_lock lock(m_cell->lock);
  return result_locked("get");
}

template <class T>
const exception* fut<T>::try_exception() const {
  rec_lock lock(m_cell->lock);
  return m_cell->contents.index() == failed ? &std::get<failed>(m_cell->contents) : nullptr;
}

template <class T>
void fut<T>::add_notify(const xapi_fut_notify& n, void (*on_add)(void*), void* arg,
                        bool& has_failed) const {
  rec_lock lock(m_cell->lock);
  switch (m_cell->contents.index()) {
    case pending: {
      std::unique_ptr<notify_set>& subs = std::get<pending>(m_cell->contents);
      if (!subs) subs = std::make_unique<notify_set>();
      if (subs->count(n)) return;
      if (on_add) on_add(arg);
      subs->insert(n);
      return;
    }
    case failed:
      has_failed = true;
      return;
    default:
      return;
  }
}

template <class T>
bool fut<T>::remove_notify(const xapi_fut_notify& n) const {
  rec_lock lock(m_cell->lock);
  if (m_cell->contents.index() != pending) return false;
  std::unique_ptr<notify_set>& subs = std::get<pending>(m_cell->contents);
  return subs && subs->erase(n) != 0;
}

template <class T>
T fut<T>::sync(long long ms, bool fail_on_timeout) const {
  // The waiter lives on this stack: every path below returns only once no
  // completer can still post to it.
  semaphore waiter(0, 0);
  const xapi_fut_notify n{&waiter, &post_waiter, &post_waiter_failed};
  {
    rec_lock lock(m_cell->lock);
    if (m_cell->contents.index() != pending) return result_locked("sync");
    std::unique_ptr<notify_set>& subs = std::get<pending>(m_cell->contents);
    if (!subs) subs = std::make_unique<notify_set>();
    subs->insert(n);
  }

  if (ms < 0) {
    waiter.wait();
  } else if (!waiter.wait_ms(ms)) {
    bool still_pending = false;
    std::unique_ptr<notify_set> others;
    {
      rec_lock lock(m_cell->lock);
      if (m_cell->contents.index() == pending) {
        // No completer has taken the subscriptions yet, so ours is there to
        // remove and nobody will post to the waiter any more.
        still_pending = true;
        std::get<pending>(m_cell->contents)->erase(n);
        if (fail_on_timeout) others = fail_locked(exception("/timeout"));
      }
    }
    if (!still_pending) {
      // Completed between the time-out and the lock: the completer holds our
      // subscription and posts the waiter; wait for that before it goes away.
      waiter.wait();
    } else if (!fail_on_timeout) {
      throw exception("/timeout");
    } else {
      tell_failure(others, "/timeout");
    }
  }

  rec_lock lock(m_cell->lock);
  return result_locked("sync");
}

}  // namespace vopa
