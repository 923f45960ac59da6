#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "base/exception.h"
#include "runtime/object_registry.h"

namespace vopa {

// A shared handle {object pointer, count cell} whose count lives in the
// module's object registry. Handles made from any pointer into one
// registered object, through any of its base classes, share one count; the
// last release destroys the object with the deleter of its widest
// registration.
//
//   vopa::object<session> s(new session(...));
//   vopa::object<i_sink> sink(s);   // same object, same count
template <class T>
class object {
 public:
  // Deletes the object through T's destructor.
  class t_deleter : public i_deleter {
   public:
    explicit t_deleter(T* p) noexcept : m_p(p) {}
    void destroy() override { delete std::exchange(m_p, nullptr); }

   private:
    T* m_p;
  };

  object() noexcept = default;
  // Registers p, or joins the registration that covers it. Takes ownership of
  // d; with a null d a t_deleter is made when one is needed. A null p gives an
  // empty handle.
  explicit object(T* p, i_deleter* d = nullptr) {
    std::unique_ptr<i_deleter> owned(d);
    if (!p) return;
    object_registry::joined j =
        object_registry::instance().join(p, sizeof(T), std::move(owned), &make_deleter);
    m_p = p;
    m_count = j.count;
  }
  object(const object& other) : m_p(other.m_p), m_count(other.m_count) { add_ref(); }
  object(object&& other) noexcept
      : m_p(std::exchange(other.m_p, nullptr)), m_count(std::exchange(other.m_count, nullptr)) {}
  // From a handle of a derived class: the same object and count.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  object(const object<U>& other) : m_p(other.m_p), m_count(other.m_count) {
    add_ref();
  }

  // Takes the new count before releasing the old one.
  object& operator=(const object& other) {
    object copy(other);
    swap(copy);
    return *this;
  }
  object& operator=(object&& other) noexcept {
    object taken(std::move(other));
    swap(taken);
    return *this;
  }
  virtual ~object() {
    if (m_p) Release(m_p, m_count);
  }

  // Adds one count that the caller releases later (through access_object or
  // Release). Throws the function exception "AddRef" on an empty handle.
  void AddRef() {
    if (!m_p) throw exception::function("AddRef");
    add_ref();
  }

  // Drops one count; the last one removes the registration, clears p and
  // count and destroys the object after the registry lock is released, so
  // its destructor may make and drop handles. Throws the function exception
  // "Release" for a null p.
  static void Release(T*& p, unsigned*& count) {
    if (!p) throw exception::function("Release");
    std::unique_ptr<i_deleter> deleter = object_registry::instance().release(p, count);
    if (!deleter) return;
    p = nullptr;
    count = nullptr;
    deleter->destroy();
  }

  void reset() noexcept { object().swap(*this); }
  void swap(object& other) noexcept {
    std::swap(m_p, other.m_p);
    std::swap(m_count, other.m_count);
  }

  // Throws the function exception "get" on an empty handle.
  T* get() const {
    if (!m_p) throw exception::function("get");
    return m_p;
  }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const noexcept { return m_p != nullptr; }
  // The count cell shared by every handle to this object, for access_object.
  unsigned* count_cell() const noexcept { return m_count; }

 private:
  template <class U>
  friend class object;

  static i_deleter* make_deleter(void* p) { return new t_deleter(static_cast<T*>(p)); }
  void add_ref() {
    if (m_p) object_registry::instance().add_ref(m_count);
  }

  T* m_p = nullptr;
  unsigned* m_count = nullptr;
};

// Keeps a registered object alive for the length of one call made through a
// plain pointer and count cell taken from a handle.
template <class T>
class access_object {
 public:
  // Adds one count when count is not null. Throws the function exception
  // "get" for a null p.
  access_object(T* p, unsigned* count) : m_p(p), m_count(count) {
    if (!m_p) throw exception::function("get");
    if (m_count) object_registry::instance().add_ref(m_count);
  }
  // Fails like get() on an empty handle.
  explicit access_object(const object<T>& h) : access_object(h.get(), h.count_cell()) {}
  access_object(const access_object&) = delete;
  access_object& operator=(const access_object&) = delete;
  ~access_object() {
    if (m_count) object<T>::Release(m_p, m_count);
  }

  T* get() const noexcept { return m_p; }
  T* operator->() const noexcept { return m_p; }
  T& operator*() const noexcept { return *m_p; }

 private:
  T* m_p;
  unsigned* m_count;
};

}  // namespace vopa
