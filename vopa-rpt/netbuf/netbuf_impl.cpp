/*
 * Exposes the buffer object through a table of untyped function pointers, so a caller needs only
 * opaque pointers and plain C types. An adapter casts the opaque pointer back, turns a front flag
 * into a side and forwards to object, which holds the actual logic. Iterators are separate heap
 * records of a buffer pointer and a view index. They own nothing in the buffer, so the buffer must
 * outlive them, and merging or removing views changes what an index refers to. module_table files
 * the adapters under their entry numbers.
 */
#include "netbuf/netbuf_impl.h"

#include <cstdlib>
#include <new>

#include "netbuf/netbuf_chunk.h"
#include "netbuf/netbuf_object.h"

// This module's implementation behind the table: thin adapters from the
// table's plain signatures to the implementation object.
namespace vopa::netbuf_imp {
namespace {

// The cast is unchecked: obj must be a pointer that create or clone_range returned.
object* as_object(void* obj) { return static_cast<object*>(obj); }
const object* as_object(const void* obj) { return static_cast<const object*>(obj); }
side end_of(bool front) { return front ? side::front : side::back; }

// A position in an object's view sequence.
struct view_iterator {
  const object* obj;
  std::size_t index;

  // Tested against the current view count, so an iterator standing at the end becomes valid again
  // when a view is appended at the back.
  bool valid() const { return index < obj->view_count(); }
};

const view_iterator* as_iterator(const void* it) { return static_cast<const view_iterator*>(it); }

void init_caches(bool, bool enable) { start_caches(enable); }
void init() { start_caches(true); }
void init_default() { start_caches(true); }

void destroy(void* obj) { delete as_object(obj); }
void* create() { return new object; }
void* clone_range(const void* obj, int offset, int length) {
  return object::clone_range(as_object(obj), offset, length);
}
int size(const void* obj) { return as_object(obj)->size(); }

void append_shared(void* obj, const void* other, bool front) {
  as_object(obj)->append_shared(*as_object(other), end_of(front));
}
void append_move(void* obj, void* other, bool front) {
  as_object(obj)->append_move(*as_object(other), end_of(front));
}
void adopt_array(void* obj, char* array, int n, bool front) {
  as_object(obj)->adopt_array(array, n, end_of(front));
}
void append_raw(void* obj, char* data, int n, bool front, bool writable,
                netbuf_impl::release_fn release, void* user, bool linearise) {
  as_object(obj)->append_raw(data, n, end_of(front), writable, release, user, linearise);
}
// Has no linearise parameter and passes true, so a buffer with too many views is flattened after
// the append.
void append_raw_v1(void* obj, char* data, int n, bool front, bool writable,
                   netbuf_impl::release_fn release, void* user) {
  append_raw(obj, data, n, front, writable, release, user, true);
}

char* allocate(void* obj, int n, bool front) { return as_object(obj)->allocate(n, end_of(front)); }
void wish_allocate(void* obj, int n, bool front, char** p, int* len) {
  as_object(obj)->wish_allocate(n, end_of(front), *p, *len);
}
void front(void* obj, int max, const char** p, int* len) { as_object(obj)->front(max, *p, *len); }
void erase(void* obj, int n, bool front) { as_object(obj)->erase(n, end_of(front)); }
int copy_out(void* obj, char* dst, int n, bool remove, bool front) {
  return as_object(obj)->copy_out(dst, n, remove, end_of(front));
}
int find(const void* obj, char c, int n) { return as_object(obj)->find(c, n); }
int compare(const void* obj, const char* data, int n) { return as_object(obj)->compare(data, n); }

int reserved() { return 0; }

// Null means only that n was zero or less; running out of memory throws instead. The array comes
// from malloc because adopt_array later gives it back with std::free.
char* alloc_memory(int n) {
  if (n <= 0) return nullptr;
  void* p = std::malloc(static_cast<std::size_t>(n));
  if (!p) throw std::bad_alloc();
  return static_cast<char*>(p);
}
void free_memory(void* p) { std::free(p); }

// A null buffer gives a null iterator, which the other iterator functions accept: it is not valid,
// yields null and 0, copies to null and can be deleted.
void* iterator_new(const void* obj) { return obj ? new view_iterator{as_object(obj), 0} : nullptr; }
void* iterator_copy(const void* it) { return it ? new view_iterator(*as_iterator(it)) : nullptr; }
void iterator_delete(void* it) { delete static_cast<view_iterator*>(it); }
bool iterator_valid(const void* it) { return it && as_iterator(it)->valid(); }
// Lends the bytes of the current view without taking a reference, so the pointer is good only
// while the buffer keeps that view. At the end it gives null and 0.
void iterator_get(const void* it, const char** p, int* len) {
  *p = nullptr;
  *len = 0;
  if (!iterator_valid(it)) return;
  const view& v = as_iterator(it)->obj->view_at(as_iterator(it)->index);
  *p = v.data();
  *len = v.length;
}
// Stops one past the last view, so extra calls at the end do not move the index further.
void iterator_next(void* it) {
  if (iterator_valid(it)) ++static_cast<view_iterator*>(it)->index;
}

}  // namespace
}  // namespace vopa::netbuf_imp

namespace vopa::netbuf_impl {
namespace {

// E cannot be deduced from fn, so each call names its entry and the compiler checks the adapter
// against that entry's signature. The cast then drops the type, and a caller must cast the slot
// back to exactly signature<E>::type.
template <entry E>
void put(void** table, typename signature<E>::type fn) {
  table[E] = reinterpret_cast<void*>(fn);
}

}  // namespace

void** module_table() {
  namespace imp = netbuf_imp;
  // A local static is initialised once even when several threads make the first call, so no caller
  // sees a half-filled table.
  static void** const table = [] {
    static void* t[entry_count];
    // Inside this namespace the bare names are entry numbers, so the adapters of the same names
    // need the imp prefix. The entry picks the slot, so the order of these lines does not matter.
    put<init_default>(t, imp::init_default);
    put<destroy>(t, imp::destroy);
    put<create>(t, imp::create);
    put<clone_range>(t, imp::clone_range);
    put<size>(t, imp::size);
    put<append_shared>(t, imp::append_shared);
    put<adopt_array>(t, imp::adopt_array);
    put<allocate>(t, imp::allocate);
    put<wish_allocate>(t, imp::wish_allocate);
    put<front>(t, imp::front);
    put<erase>(t, imp::erase);
    put<copy_out>(t, imp::copy_out);
    put<reserved_12>(t, imp::reserved);
    put<free_memory>(t, imp::free_memory);
    put<iterator_delete>(t, imp::iterator_delete);
    put<iterator_new>(t, imp::iterator_new);
    put<iterator_copy>(t, imp::iterator_copy);
    put<iterator_valid>(t, imp::iterator_valid);
    put<iterator_get>(t, imp::iterator_get);
    put<iterator_next>(t, imp::iterator_next);
    put<alloc_memory>(t, imp::alloc_memory);
    put<reserved_21>(t, imp::reserved);
    put<append_raw_v1>(t, imp::append_raw_v1);
    put<find>(t, imp::find);
    put<compare>(t, imp::compare);
    put<append_raw>(t, imp::append_raw);
    put<append_move>(t, imp::append_move);
    put<init>(t, imp::init);
    put<init_caches>(t, imp::init_caches);
    return t;
  }();
  return table;
}

}  // namespace vopa::netbuf_impl
