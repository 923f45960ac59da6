#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

#include "runtime/vopa_api.h"

namespace vopa {

// One piece of work. Whoever executes it calls run(data) once and then
// del(data) once. It crosses module boundaries as three words, so it stays a
// plain aggregate of C function pointers and data.
struct runnable {
  vopa_api_run_fn run;
  vopa_api_del_fn del;
  void* data;
};

// Runs a runnable on the calling thread: run, then del, each exception
// swallowed so that no worker loop ever sees one. Either pointer may be null.
inline void execute_runnable(const runnable& r) noexcept {
  try {
    if (r.run) r.run(r.data);
  } catch (...) {
  }
  try {
    if (r.del) r.del(r.data);
  } catch (...) {
  }
}

// Where work runs: a post function and its context. Posting hands the
// runnable over; the executor must eventually execute it as above. Two words,
// copied freely, passed across module boundaries by value. An executor whose
// post function is null is empty.
struct executor {
  vopa_api_execute_fn post;
  void* ctx;

  // Hands the runnable to this executor; throws the function exception
  // "execute" without taking the runnable when the executor is empty.
  void execute(const runnable& r) const;

  bool empty() const { return post == nullptr; }

  // Runs every runnable at once on the posting thread.
  static executor immediate();
};

// A runnable that owns an object of class T: run calls obj->run() (an
// exception from it is swallowed), del deletes the object.
template <class T>
runnable runnable_f(std::unique_ptr<T> obj) {
  vopa_api_run_fn run = [](void* data) {
    try {
      static_cast<T*>(data)->run();
    } catch (...) {
    }
  };
  vopa_api_del_fn del = [](void* data) { delete static_cast<T*>(data); };
  return runnable{run, del, obj.release()};
}

// The two types are word-for-word records shared with other modules.
static_assert(std::is_standard_layout_v<runnable> && std::is_trivially_copyable_v<runnable>);
static_assert(sizeof(runnable) == 24 && alignof(runnable) == 8);
static_assert(offsetof(runnable, run) == 0);
static_assert(offsetof(runnable, del) == 8);
static_assert(offsetof(runnable, data) == 16);

static_assert(std::is_standard_layout_v<executor> && std::is_trivially_copyable_v<executor>);
static_assert(sizeof(executor) == 16 && alignof(executor) == 8);
static_assert(offsetof(executor, post) == 0);
static_assert(offsetof(executor, ctx) == 8);

}  // namespace vopa
