#pragma once

#include <utility>

namespace vopa_abi {

// Holder of a pointer to a counted interface of another module (T derives
// from vopa_abi::refc_obj_class): taking a non-null pointer or copying adds a
// reference through the interface's add_ref, resetting or destroying gives
// it back through release.
//
// `get` throws the integer 1, not a vopa::exception, when the holder is
// empty: callers across the boundary turn that into the result 1.
template <class T>
class refc_obj {
 public:
  refc_obj() noexcept = default;
  explicit refc_obj(T* p) noexcept : m_p(p) {
    if (m_p) m_p->add_ref();
  }
  refc_obj(const refc_obj& other) noexcept : refc_obj(other.m_p) {}
  refc_obj(refc_obj&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}

  // The new reference is taken before the old one is given back, so
  // self-assignment and an old object that owns the source stay safe.
  refc_obj& operator=(const refc_obj& other) noexcept {
    refc_obj copy(other);
    swap(copy);
    return *this;
  }
  refc_obj& operator=(refc_obj&& other) noexcept {
    refc_obj taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~refc_obj() { reset(); }

  // Empties the holder before releasing, so code run by the release finds
  // it empty.
  void reset() noexcept {
    if (T* old = std::exchange(m_p, nullptr)) old->release();
  }
  void swap(refc_obj& other) noexcept { std::swap(m_p, other.m_p); }

  T* get() const {
    if (!m_p) throw 1;
    return m_p;
  }
  T* get_or_null() const noexcept { return m_p; }
  T* operator->() const { return get(); }
  explicit operator bool() const noexcept { return m_p != nullptr; }
  bool operator==(const refc_obj& other) const noexcept { return m_p == other.m_p; }

 private:
  T* m_p = nullptr;
};

}  // namespace vopa_abi
