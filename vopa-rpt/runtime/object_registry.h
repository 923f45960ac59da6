#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "runtime/rec_mutex.h"

namespace vopa {

// Destroys one registered object. The registry owns one per entry.
class i_deleter {
 public:
  virtual void destroy() = 0;
  virtual ~i_deleter() = default;
};

// The module's registry of objects held by vopa::object<T> handles. Counts
// live here rather than in the objects, keyed by the address range an object
// was registered with, so handles made through different base-class pointers
// into one object share one count, and the widest registration decides how
// the object is destroyed. One recursive mutex guards the map and every count
// cell; deleters always run after it has been released.
class object_registry {
 public:
  // Makes the default deleter for p when one is needed.
  using deleter_factory = i_deleter* (*)(void* p);

  struct joined {
    unsigned* count;
    // A deleter the registration did not keep (the caller's unused one, or
    // the one an upgrade replaced); the caller drops it outside the lock.
    std::unique_ptr<i_deleter> unused;
  };

  // The module's registry, created on first use (vopa::init_object creates it
  // at start-up) and never destroyed, so handles released while the process
  // exits still find it.
  static object_registry& instance();

  object_registry() = default;
  object_registry(const object_registry&) = delete;
  object_registry& operator=(const object_registry&) = delete;

  // Registers the object at p seen as a type of `size` bytes, or joins the
  // registration that already covers it, and adds one count. `d` (or, when it
  // is null and a deleter is needed, make(p)) becomes the entry's deleter when
  // this registration is new or wider than the one it joins.
  joined join(void* p, std::size_t size, std::unique_ptr<i_deleter> d, deleter_factory make);

  void add_ref(unsigned* count);

  // Drops one count. On the last one removes the entry covering p, frees its
  // count cell and returns its deleter for the caller to run outside the lock;
  // otherwise returns null.
  std::unique_ptr<i_deleter> release(const void* p, unsigned* count);

  // Number of registered objects.
  std::size_t size();

 private:
  struct entry {
    unsigned* count;
    uint32_t size;
    std::unique_ptr<i_deleter> deleter;
  };
  using map = std::map<std::uintptr_t, entry>;

  rec_mutex m_hsem;
  map m_objects;
};

// Creates the module's object registry (start-up).
void init_object();

}  // namespace vopa
