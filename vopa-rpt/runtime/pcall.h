#pragma once

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime/executor.h"
#include "runtime/fut.h"
#include "runtime/ptask.h"

namespace vopa {

namespace pcall_detail {

// What the called function receives for a stored argument: the argument
// itself, or the value of a future argument.
template <class A>
struct arg {
  using type = A&;
  static A& value(A& a) { return a; }
};
template <class U>
struct arg<fut<U>> {
  using type = U;
  static U value(const fut<U>& f) { return f.get(); }
};

template <class F, class... Args>
using call_result_t = std::invoke_result_t<F&, typename arg<Args>::type...>;

// Calls returning nothing give a future of int set to 1.
template <class R>
using future_value_t = std::conditional_t<std::is_void_v<R>, int, std::decay_t<R>>;

// Calls a member function through any handle that dereferences to the object
// (vopa::refc_obj, vopa::object, a plain pointer). The handle is kept, so
// the object stays referenced until the task is deleted.
template <class H, class M>
struct member_call {
  H handle;
  M method;
  template <class... A>
  decltype(auto) operator()(A&&... a) {
    return std::invoke(method, handle, std::forward<A>(a)...);
  }
};

}  // namespace pcall_detail

// A call of f with stored arguments, run on the executor once every argument
// future has resolved. The first failed argument future (in argument order)
// fails the result and the call is skipped; otherwise future arguments are
// passed as their values.
template <class R, class F, class... Args>
class pcalltask : public ptask<R> {
 public:
  pcalltask(const executor& ex, F f, Args... args)
      : ptask<R>(ex), m_f(std::move(f)), m_args(std::move(args)...) {
    std::apply([&](auto&... a) { (subscribe(a), ...); }, m_args);
  }

  void remove_notify() override {
    std::apply([&](auto&... a) { (unsubscribe(a), ...); }, m_args);
  }

  void run() override {
    const bool failed = std::apply([&](auto&... a) { return (passed_failure(a) || ...); }, m_args);
    if (failed) return;
    this->settle([this]() -> R { return call(); });
  }

 private:
  template <class A>
  void subscribe(A&) {}
  template <class U>
  void subscribe(fut<U>& f) {
    this->add_dependency(f);
  }
  template <class A>
  void unsubscribe(A&) {}
  template <class U>
  void unsubscribe(fut<U>& f) {
    ptask_void::remove_notify(f);
  }
  template <class A>
  bool passed_failure(A&) {
    return false;
  }
  template <class U>
  bool passed_failure(fut<U>& f) {
    return this->pass_exception(f);
  }

  R call() {
    return std::apply(
        [this](auto&... a) -> R {
          if constexpr (std::is_void_v<pcall_detail::call_result_t<F, Args...>>) {
            std::invoke(m_f, pcall_detail::arg<std::decay_t<decltype(a)>>::value(a)...);
            return 1;
          } else {
            return std::invoke(m_f, pcall_detail::arg<std::decay_t<decltype(a)>>::value(a)...);
          }
        },
        m_args);
  }

  F m_f;
  std::tuple<Args...> m_args;
};

// The call tasks named by their number of call arguments, for code that
// names a task's type: pcalltaskN<R, F, A1, ..., AN> calls a function object
// of type F, pcallmtaskN<R, H, M, A1, ..., AN> the member function M of the
// object behind a handle of type H (built from member_call<H, M>{handle,
// method}). R is the result type, int for calls returning nothing.
template <class R, class F>
using pcalltask0 = pcalltask<R, F>;
template <class R, class F, class A1>
using pcalltask1 = pcalltask<R, F, A1>;
template <class R, class F, class A1, class A2>
using pcalltask2 = pcalltask<R, F, A1, A2>;
template <class R, class F, class A1, class A2, class A3>
using pcalltask3 = pcalltask<R, F, A1, A2, A3>;
template <class R, class F, class A1, class A2, class A3, class A4>
using pcalltask4 = pcalltask<R, F, A1, A2, A3, A4>;
template <class R, class F, class A1, class A2, class A3, class A4, class A5>
using pcalltask5 = pcalltask<R, F, A1, A2, A3, A4, A5>;

template <class R, class H, class M>
using pcallmtask0 = pcalltask<R, pcall_detail::member_call<H, M>>;
template <class R, class H, class M, class A1>
using pcallmtask1 = pcalltask<R, pcall_detail::member_call<H, M>, A1>;
template <class R, class H, class M, class A1, class A2>
using pcallmtask2 = pcalltask<R, pcall_detail::member_call<H, M>, A1, A2>;
template <class R, class H, class M, class A1, class A2, class A3>
using pcallmtask3 = pcalltask<R, pcall_detail::member_call<H, M>, A1, A2, A3>;
template <class R, class H, class M, class A1, class A2, class A3, class A4>
using pcallmtask4 = pcalltask<R, pcall_detail::member_call<H, M>, A1, A2, A3, A4>;
template <class R, class H, class M, class A1, class A2, class A3, class A4, class A5>
using pcallmtask5 = pcalltask<R, pcall_detail::member_call<H, M>, A1, A2, A3, A4, A5>;

// Runs f(args...) on the executor and returns the future of its result.
// Arguments are copied into the task; a vopa::fut<U> argument is a dependency
// whose value is passed once it resolves. A call returning nothing gives a
// future of int set to 1. An exception of the call is stored in the future.
template <class F, class... Args>
auto pcall_(const executor& ex, F f, Args... args) {
  using result = pcall_detail::future_value_t<pcall_detail::call_result_t<F, Args...>>;
  return ptask_return(new pcalltask<result, F, Args...>(ex, std::move(f), std::move(args)...));
}

// Runs (object->*method)(args...) on the executor, the object held through
// the given handle until the task has run.
template <class H, class M, class... Args>
auto pcallm_(const executor& ex, H handle, M method, Args... args) {
  return pcall_(ex, pcall_detail::member_call<H, M>{std::move(handle), method}, std::move(args)...);
}

}  // namespace vopa
