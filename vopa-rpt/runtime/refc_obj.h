#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "base/exception.h"

namespace vopa {

// The common root of counted objects: nothing but a virtual destructor.
class reference_counted {
 public:
  virtual ~reference_counted() = default;
};

// The base of intrusively counted classes. Derive from it virtually, so one
// count serves all of an object's interfaces:
//
//   class my_sink : public virtual vopa::refc_obj_class, public i_sink { ... };
//
// The count starts at 0; handles (refc_obj<T>) add and remove references.
class refc_obj_class : public reference_counted {
 public:
  refc_obj_class() = default;
  // A copied object is a new object: it starts without references.
  refc_obj_class(const refc_obj_class&) noexcept {}
  refc_obj_class& operator=(const refc_obj_class&) noexcept { return *this; }
  ~refc_obj_class() override = default;

  // Called when the last reference is gone; returning true keeps the object
  // alive (someone else manages its end). By default the object is deleted.
  virtual bool release_hook() { return false; }

  // Both return the count after the change; full barriers.
  int32_t refc_add() noexcept { return m_refc.fetch_add(1) + 1; }
  int32_t refc_sub() noexcept { return m_refc.fetch_sub(1) - 1; }
  int32_t refc_count() const noexcept { return m_refc.load(); }

 private:
  std::atomic<int32_t> m_refc{0};
};

// What happens when the last handle lets go: the object's release hook may
// keep it; otherwise it is deleted through its virtual destructor.
struct refc_obj_default_destroy {
  static void destroy(refc_obj_class* obj) {
    if (obj->release_hook()) return;
    delete obj;
  }
};

// An intrusive handle: one pointer to a T that derives from refc_obj_class.
// Copying costs one atomic add; the handle that drops the count to 0 calls
// D::destroy on its own thread.
template <class T, class D = refc_obj_default_destroy>
class refc_obj {
 public:
  refc_obj() noexcept = default;
  explicit refc_obj(T* p) noexcept { init_copy(p); }
  refc_obj(const refc_obj& other) noexcept { init_copy(other.m_p); }
  refc_obj(refc_obj&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  // From a handle of a derived class.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  refc_obj(const refc_obj<U, D>& other) noexcept {
    init_copy(other.get_or_null());
  }

  // Adds to the new object before releasing the old one, so self-assignment
  // and an old object that owns the source both stay safe.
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

  // Makes this handle the owner of one more reference to p (null: empty).
  void init_copy(T* p) noexcept {
    if (p) as_counted(p)->refc_add();
    T* old = std::exchange(m_p, p);
    if (old) drop(old);
  }

  // Empties the handle first, then drops its reference, so a destructor that
  // looks at this handle finds it empty.
  void reset() noexcept {
    if (T* old = std::exchange(m_p, nullptr)) drop(old);
  }

  void swap(refc_obj& other) noexcept { std::swap(m_p, other.m_p); }

  // Throws the function exception "get" when empty.
  T* get() const {
    if (!m_p) throw exception::function("get");
    return m_p;
  }
  T* get_or_null() const noexcept { return m_p; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const noexcept { return m_p != nullptr; }
  bool operator==(const refc_obj& other) const noexcept { return m_p == other.m_p; }

  // Holds one more reference for the length of a call made through it:
  //   handle.safe_call()->method();
  // so the object survives even if the call drops the handle it came from.
  class call_guard {
   public:
    explicit call_guard(const refc_obj& h) : m_hold(h.get()) {}
    T* operator->() const { return m_hold.m_p; }

   private:
    refc_obj m_hold;
  };
  call_guard safe_call() const { return call_guard(*this); }

 private:
  static refc_obj_class* as_counted(T* p) noexcept { return p; }
  static void drop(T* p) noexcept {
    refc_obj_class* c = as_counted(p);
    if (c->refc_sub() == 0) D::destroy(c);
  }

  T* m_p = nullptr;
};

}  // namespace vopa
