#pragma once

#include <cstddef>
#include <utility>
#include <variant>

#include "base/exception.h"

// A two-way variant: alternative 1 holds an A, alternative 2 a B. With B =
// vopa::exception it carries a result without throwing (see vopa::pcatch).
// Like the xapi_ records it lives at global scope.
template <class A, class B>
class svar2 {
 public:
  static svar2 make1(A a) { return svar2(std::in_place_index<0>, std::move(a)); }
  static svar2 make2(B b) { return svar2(std::in_place_index<1>, std::move(b)); }

  // 1 or 2.
  int which() const noexcept { return static_cast<int>(m_v.index()) + 1; }

  // Each throws the function exception "get" when the other one is held.
  const A& get1() const {
    if (m_v.index() != 0) throw vopa::exception::function("get");
    return std::get<0>(m_v);
  }
  const B& get2() const {
    if (m_v.index() != 1) throw vopa::exception::function("get");
    return std::get<1>(m_v);
  }

 private:
  template <std::size_t I, class V>
  svar2(std::in_place_index_t<I> i, V&& v) : m_v(i, std::forward<V>(v)) {}

  std::variant<A, B> m_v;
};
