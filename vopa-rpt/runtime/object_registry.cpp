#include "runtime/object_registry.h"

#include <iterator>
#include <utility>

namespace vopa {
namespace {

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

}  // namespace

object_registry& object_registry::instance() {
  static object_registry* const registry = new object_registry;
  return *registry;
}

object_registry::joined object_registry::join(void* p, std::size_t size,
                                              std::unique_ptr<i_deleter> d,
                                              deleter_factory make) {
  const std::uintptr_t start = address(p);
  const uint32_t wanted = static_cast<uint32_t>(size);
  auto deleter_for_new_registration = [&]() {
    return d ? std::move(d) : std::unique_ptr<i_deleter>(make(p));
  };

  rec_lock lock(m_hsem);
  auto next = m_objects.lower_bound(start);

  // Registered at this very address: join, widening the registration when
  // this type is the larger one (the outer class registered after its first
  // base), so the outer type's deleter runs at the end.
  if (next != m_objects.end() && next->first == start) {
    entry& e = next->second;
    std::unique_ptr<i_deleter> unused;
    if (e.size < wanted) {
      unused = std::exchange(e.deleter, deleter_for_new_registration());
      e.size = wanted;
    } else {
      unused = std::move(d);
    }
    ++*e.count;
    return {e.count, std::move(unused)};
  }

  // An inner part of this object was registered first: move that entry out
  // to this object's start and take it over, keeping its count.
  if (next != m_objects.end() && next->first - start < wanted) {
    entry e = std::move(next->second);
    m_objects.erase(next);
    std::unique_ptr<i_deleter> unused = std::exchange(e.deleter, deleter_for_new_registration());
    e.size = wanted;
    ++*e.count;
    unsigned* count = e.count;
    m_objects.emplace(start, std::move(e));
    return {count, std::move(unused)};
  }

  // p lies inside an object registered earlier (a base in its middle).
  if (next != m_objects.begin()) {
    entry& before = std::prev(next)->second;
    if (start - std::prev(next)->first < before.size) {
      ++*before.count;
      return {before.count, std::move(d)};
    }
  }

  auto count = std::make_unique<unsigned>(1);
  auto added = m_objects.emplace(start, entry{nullptr, wanted, deleter_for_new_registration()});
  added.first->second.count = count.release();
  return {added.first->second.count, nullptr};
}

void object_registry::add_ref(unsigned* count) {
  rec_lock lock(m_hsem);
  ++*count;
}

std::unique_ptr<i_deleter> object_registry::release(const void* p, unsigned* count) {
  rec_lock lock(m_hsem);
  if (--*count != 0) return nullptr;
  // The entry starting at p, or else the one before p whose range covers it.
  auto it = m_objects.upper_bound(address(p));
  --it;
  std::unique_ptr<i_deleter> deleter = std::move(it->second.deleter);
  delete it->second.count;
  m_objects.erase(it);
  return deleter;
}

std::size_t object_registry::size() {
  rec_lock lock(m_hsem);
  return m_objects.size();
}

void init_object() { object_registry::instance(); }

}  // namespace vopa
