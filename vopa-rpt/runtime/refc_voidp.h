#pragma once

#include <utility>

namespace vopa {

// A counted reference to an object of any kind, described by the object's
// pointer and the two functions that add and drop a reference. Empty when the
// pointer is null.
struct refc_voidp_fns {
  using add_ref_fn = void (*)(void* data);
  using release_fn = void (*)(void* data);
};

// The same triple without automatic counting: a vehicle for moving a
// reference through code that cannot hold a counting handle.
class refc_voidp_raw : public refc_voidp_fns {
 public:
  refc_voidp_raw() noexcept = default;
  refc_voidp_raw(void* data, add_ref_fn add_ref, release_fn release) noexcept
      : m_data(data), m_add_ref(add_ref), m_release(release) {}

  // Drops the held reference, if any, and empties the holder.
  void reset() {
    refc_voidp_raw old;
    swap(old);
    if (old.m_data && old.m_release) old.m_release(old.m_data);
  }
  void swap(refc_voidp_raw& other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_add_ref, other.m_add_ref);
    std::swap(m_release, other.m_release);
  }

  bool empty() const noexcept { return m_data == nullptr; }
  void* data() const noexcept { return m_data; }

 private:
  friend class refc_voidp;
  void* m_data = nullptr;
  add_ref_fn m_add_ref = nullptr;
  release_fn m_release = nullptr;
};

// The counting form: copies add a reference, the destructor drops one.
class refc_voidp : public refc_voidp_fns {
 public:
  refc_voidp() noexcept = default;
  // Adopts one reference the caller already holds.
  refc_voidp(void* data, add_ref_fn add_ref, release_fn release) noexcept
      : m_raw(data, add_ref, release) {}
  refc_voidp(const refc_voidp& other) : m_raw(other.m_raw) { add_ref(); }
  refc_voidp(refc_voidp&& other) noexcept { m_raw.swap(other.m_raw); }
  // Takes the new reference before dropping the old one.
  refc_voidp& operator=(const refc_voidp& other) {
    refc_voidp copy(other);
    swap(copy);
    return *this;
  }
  refc_voidp& operator=(refc_voidp&& other) noexcept {
    refc_voidp taken(std::move(other));
    swap(taken);
    return *this;
  }
  // A failing release function must not escape a destructor.
  ~refc_voidp() {
    try {
      m_raw.reset();
    } catch (...) {
    }
  }

  void reset() { m_raw.reset(); }
  void swap(refc_voidp& other) noexcept { m_raw.swap(other.m_raw); }

  // Drops the current reference and takes the raw holder's; the holder ends
  // empty. No count changes hands.
  void adopt(refc_voidp_raw& raw) {
    refc_voidp taken;
    taken.m_raw.swap(raw);
    swap(taken);
  }
  // Moves this handle's reference into the raw holder (which must be empty;
  // whatever it held is dropped) and empties this handle.
  void move_into(refc_voidp_raw& raw) {
    raw.reset();
    raw.swap(m_raw);
  }

  bool empty() const noexcept { return m_raw.empty(); }
  void* data() const noexcept { return m_raw.data(); }

 private:
  void add_ref() {
    if (m_raw.m_data && m_raw.m_add_ref) m_raw.m_add_ref(m_raw.m_data);
  }

  refc_voidp_raw m_raw;
};

}  // namespace vopa
