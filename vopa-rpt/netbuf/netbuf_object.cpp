/*
 * Edits a byte sequence by adding, trimming and dropping views at its two ends. Two things must
 * stay true between calls: m_total equals the sum of the view lengths, and each queued view owns
 * one chunk reference. Erased chunks pass through drop into m_spares, and allocate_chunk takes
 * them out again through new_chunk. Merging replaces chunks, so pointers obtained earlier must not
 * be used after a call that may flatten the buffer.
 */
#include "netbuf/netbuf_object.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/exception.h"

namespace vopa::netbuf_imp {
namespace {

// New chunks for small appends grow with the buffer, up to this size.
constexpr long long largest_growth = 1 << 20;

// memcmp promises only the sign of its result, so this reduces it to -1, 0 or 1.
int sign(int v) { return (v > 0) - (v < 0); }

void free_array(void* array) { std::free(array); }

// Runs a release function at the end of its scope unless dismissed: caller
// memory handed to a buffer is released when it does not end up in a view.
class release_guard {
 public:
  release_guard(cchunk::release_fn release, void* user) : m_release(release), m_user(user) {}
  ~release_guard() {
    if (m_release) m_release(m_user);
  }
  release_guard(const release_guard&) = delete;
  release_guard& operator=(const release_guard&) = delete;
  // To be called once something else has taken over the release, which would otherwise run twice.
  void dismiss() { m_release = nullptr; }

 private:
  cchunk::release_fn m_release;
  void* m_user;
};

}  // namespace

object::~object() {
  release_all();
  for (nchunk* spare : m_spares)
    if (spare) spare->release();
}

// Leaves m_total as it is, which suffices because only the destructor calls this.
void object::release_all() {
  for (std::size_t i = 0; i < m_views.size(); ++i) m_views[i].dec();
  m_views.clear();
}

// With spares of 4096 and 1024 bytes, a reusable chunk of 2048 replaces the 1024 one, while a
// chunk of 512 is simply released.
void object::drop(const view& v) noexcept {
  nchunk* const kept = v.c->reusable();
  if (!kept) {
    v.dec();
    return;
  }
  // An empty place, else the smallest spare, which a larger chunk replaces.
  nchunk** place = &m_spares[0];
  for (nchunk*& spare : m_spares) {
    if (!spare) {
      place = &spare;
      break;
    }
    if (spare->capacity() < (*place)->capacity()) place = &spare;
  }
  if (*place && (*place)->capacity() >= kept->capacity()) {
    v.dec();
    return;
  }
  // The view's own reference passes to the spare place, so this path has no dec.
  if (*place) (*place)->release();
  *place = kept;
}

// Taking a spare empties its place and hands its reference to the caller. With spares of 4096 and
// 1024, a request for 1000 takes the 1024 one.
nchunk* object::new_chunk(int size) {
  nchunk** best = nullptr;
  for (nchunk*& spare : m_spares)
    if (spare && spare->capacity() >= size && (!best || spare->capacity() < (*best)->capacity()))
      best = &spare;
  return best ? std::exchange(*best, nullptr) : nchunk::make(size);
}

// Removes only the queue slot; the caller must already have dealt with the view's reference and
// must adjust m_total.
void object::pop(side end) {
  if (end == side::back)
    m_views.pop_back();
  else
    m_views.pop_front();
}

void object::push_owned(side end, const view& v) {
  try {
    if (end == side::back)
      m_views.push_back(v);
    else
      m_views.push_front(v);
  } catch (...) {
    v.dec();
    throw;
  }
}

void object::push_shared(side end, const view& v) {
  if (end == side::back)
    m_views.push_back(v);
  else
    m_views.push_front(v);
  // Counted only after the push succeeded, so a throwing push leaves the reference count right.
  v.c->add_ref();
}

void object::refuse(const char* operation) { throw exception::function(operation); }

// INT_MAX is never below the total, so front merges all the views; its outputs are not needed.
void object::linearise() {
  const char* p;
  int len;
  front(INT_MAX, p, len);
}

void object::merge_first(std::size_t count, int bytes) {
  // Allocated before any view changes, so a failure here leaves the buffer intact. The reference
  // that make returns goes to the merged view.
  nchunk* merged = nchunk::make(bytes);
  char* out = merged->data();
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(out, m_views[i].data(), static_cast<std::size_t>(m_views[i].length));
    out += m_views[i].length;
  }
  // Nothing below allocates, so the views never lose their bytes halfway.
  for (std::size_t i = 0; i < count; ++i) m_views[i].dec();
  // Keeps one of the merged slots for the new view: for count 3, two go and the third is
  // overwritten. Its old reference was given up above.
  m_views.erase_front(count - 1);
  m_views.front() = view{merged, 0, bytes};
}

// The caller owns the result. For views of 10 and 20 bytes, offset 12 and length 5, the first view
// is skipped, leaving skip at 2, and the clone gets 5 bytes starting at byte 2 of the second. A
// length past the end stops at the last view.
object* object::clone_range(const object* source, int offset, int length) {
  auto result = std::make_unique<object>();
  if (!source || length <= 0 || source->m_total == 0) return result.release();
  long long skip = std::max(offset, 0);
  int wanted = length;
  result->m_views.reserve(source->m_views.size());
  for (std::size_t i = 0; i < source->m_views.size(); ++i) {
    const view& v = source->m_views[i];
    if (skip >= v.length) {
      skip -= v.length;
      continue;
    }
    const int start = static_cast<int>(skip);
    const int taken = std::min(v.length - start, wanted);
    result->push_shared(side::back, view{v.c, v.offset + start, taken});
    result->m_total += taken;
    wanted -= taken;
    skip = 0;
    if (wanted == 0) break;
  }
  result->linearise_if_needed();
  return result.release();
}

void object::append_shared(const object& source, side end) {
  if (source.m_total == 0) return;
  check_growth(source.m_total, "netbuf_imp::append_shared");
  if (&source == this) {
    // Walking our own views while adding to them would never end.
    std::unique_ptr<object> twin(clone_range(this, 0, INT_MAX));
    append_move(*twin, end);
    return;
  }
  // At the front from last to first, so the order is kept.
  const std::size_t count = source.m_views.size();
  // With the room reserved first, the pushes below cannot fail, so an allocation failure adds
  // nothing.
  m_views.reserve(m_views.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    const view& v = source.m_views[end == side::back ? i : count - 1 - i];
    push_shared(end, v);
    m_total += v.length;
  }
  linearise_if_needed();
}

void object::append_move(object& source, side end) {
  if (&source == this || source.m_total == 0) return;
  // An empty target trades sequences with the source without touching a reference count; the
  // spares stay with their objects.
  if (m_total == 0) {
    m_views.swap(source.m_views);
    std::swap(m_total, source.m_total);
    return;
  }
  check_growth(source.m_total, "netbuf_imp::append_move");
  // One view at a time, so a failed allocation leaves every byte in one of
  // the two objects.
  while (!source.m_views.empty()) {
    // The view's reference moves along with it. Taking from the source's opposite end keeps the
    // byte order.
    const view v = end == side::back ? source.m_views.front() : source.m_views.back();
    if (end == side::back)
      m_views.push_back(v);
    else
      m_views.push_front(v);
    source.pop(end == side::back ? side::front : side::back);
    source.m_total -= v.length;
    m_total += v.length;
  }
  linearise_if_needed();
}

// The array belongs to this call from the start: it is freed even when n is not positive or the
// growth check throws.
void object::adopt_array(char* array, int n, side end) {
  release_guard owned(free_array, array);
  if (n <= 0 || !array) return;
  check_growth(n, "netbuf_imp::adopt_array");
  owned.dismiss();
  add_caller_chunk(array, n, end, true, free_array, array);
  linearise_if_needed();
}

void object::append_raw(char* data, int n, side end, bool writable, cchunk::release_fn release,
                        void* user, bool linearise) {
  release_guard owned(release, user);
  if (n <= 0) return;
  check_growth(n, "netbuf_imp::append_raw");
  if (!m_views.empty()) {
    // A small view must not keep a much larger chunk alive behind it.
    view& v = edge(end);
    // A 100-byte view is copied out of a chunk of 200 bytes or more, but left in one of 199. The
    // test also keeps 2 * v.length below within int range.
    if (v.c->capacity() >= 2LL * v.length) {
      nchunk* copy = nchunk::make(v.length, 2 * v.length);
      std::memcpy(copy->data(), v.data(), static_cast<std::size_t>(v.length));
      v.dec();
      v = view{copy, 0, v.length};
    }
  }
  // add_caller_chunk guards the memory itself from here on; leaving this guard armed would release
  // it twice.
  owned.dismiss();
  add_caller_chunk(data, n, end, writable, release, user);
  if (linearise) linearise_if_needed();
}

// Responsibility for the release moves from the guard to the chunk as soon as the chunk exists.
void object::add_caller_chunk(char* data, int n, side end, bool writable,
                              cchunk::release_fn release, void* user) {
  cchunk* c;
  {
    release_guard owned(release, user);
    c = cchunk::make(data, n, writable, release, user);
    owned.dismiss();
  }
  push_owned(end, view{c, 0, n});  // a failure destroys the chunk, which releases
  m_total += n;
}

char* object::allocate_chunk(int n, side end) {
  // For n = 10 in an empty buffer this gives 0 + 2 + 128 = 130 bytes. A request above the growth
  // limit gets a chunk sized for n alone.
  const long long growth = 128LL * static_cast<long long>(m_views.size()) + (m_total + n) / 4 + 128;
  const int size = static_cast<int>(std::max<long long>(n, std::min(growth, largest_growth)));
  nchunk* c = new_chunk(size);
  // At the front the bytes go to the chunk's end, so later prepends grow it
  // in place.
  const view v{c, end == side::back ? 0 : c->capacity() - n, n};
  push_owned(end, v);
  m_total += n;
  return v.data();
}

void object::wish_allocate(int n, side end, char*& p, int& len) {
  p = nullptr;
  len = 0;
  if (n < 1) return;
  // Done before the room is chosen, since flattening later would move the bytes handed out.
  linearise_if_needed();
  if (!m_views.empty()) {
    view& v = edge(end);
    const int room = end == side::back ? v.c->capacity() - v.offset - v.length : v.offset;
    // One free byte is enough to take this path, so len can be smaller than n; n only sizes a new
    // chunk. The clamp keeps the total within INT_MAX.
    const int given = std::min(room, INT_MAX - m_total);
    if (given > 0 && v.c->writable()) {
      if (end == side::front) v.offset -= given;
      p = end == side::back ? v.data() + v.length : v.data();
      v.length += given;
      m_total += given;
      len = given;
      return;
    }
  }
  check_growth(n, "netbuf_imp::wish_allocate");
  nchunk* c = nchunk::make(n);
  push_owned(end, view{c, 0, n});
  m_total += n;
  p = c->data();
  len = n;
}

void object::front(int max, const char*& p, int& len) {
  if (m_total == 0) {
    p = nullptr;
    len = 0;
    return;
  }
  // For views of 10, 20 and 500 bytes and max 100, the first two are merged and 30 bytes returned,
  // because a view above max / 2 is not copied. The result can thus be shorter than max, or longer
  // when the first view is.
  if (max < m_total && m_views.size() > 1 && m_views.front().length <= max / 2) {
    std::size_t count = 0;
    long long merged = 0;
    while (count < m_views.size() && m_views[count].length <= max / 2) {
      merged += m_views[count++].length;
      if (merged >= max) break;
    }
    if (count > 1) merge_first(count, static_cast<int>(merged));
  } else if (max >= m_total && m_views.size() > 1) {
    merge_first(m_views.size(), m_total);
  }
  p = m_views.front().data();
  len = m_views.front().length;
}

// Erasing 15 bytes from the front of views of 10 and 20 drops the first and moves the second's
// offset by 5, leaving 15. As n is below the total here, the loop never meets an empty queue.
void object::erase(int n, side end) {
  if (n <= 0) return;
  if (n >= m_total) {
    for (std::size_t i = 0; i < m_views.size(); ++i) drop(m_views[i]);
    m_views.clear();
    m_total = 0;
    return;
  }
  m_total -= n;
  while (n > 0) {
    view& v = edge(end);
    if (v.length <= n) {
      n -= v.length;
      // v refers to the queue slot, so it is dropped before pop gives that slot up.
      drop(v);
      pop(end);
    } else {
      if (end == side::front) v.offset += n;
      v.length -= n;
      n = 0;
    }
  }
}

void object::copy_edge(char* dst, int count, bool remove, side end) {
  int left = count;
  if (end == side::front) {
    for (std::size_t i = 0; left > 0; ++i) {
      const view& v = m_views[i];
      const int piece = std::min(v.length, left);
      std::memcpy(dst + (count - left), v.data(), static_cast<std::size_t>(piece));
      left -= piece;
    }
  } else {
    // The last bytes, with the destination ending on the final byte.
    for (std::size_t i = m_views.size(); left > 0;) {
      // Walks backwards: for the last 25 bytes of views of 10 and 20, the 20 go to dst + 5, then
      // the final 5 of the first view go to dst.
      const view& v = m_views[--i];
      const int piece = std::min(v.length, left);
      left -= piece;
      std::memcpy(dst + left, v.data() + (v.length - piece), static_cast<std::size_t>(piece));
    }
  }
  // Erasing waits until the copy is done, because it may give up the chunks just read.
  if (remove) erase(count, end);
}

// n must stay below the total, so a view is left when the loop ends.
void object::take_leading(char* dst, int n) {
  m_total -= n;
  while (n > 0) {
    view& v = m_views.front();
    const int piece = std::min(v.length, n);
    std::memcpy(dst, v.data(), static_cast<std::size_t>(piece));
    dst += piece;
    n -= piece;
    if (piece < v.length) {
      v.offset += piece;
      v.length -= piece;
    } else {
      drop(v);
      m_views.pop_front();
    }
  }
}

// The result counts from the start of the buffer: in views "abc" and "def", 'e' is found at 3 + 1
// = 4.
int object::find(char c, int n) const {
  if (n <= 0 || m_total == 0) return -1;
  int left = std::min(n, m_total);
  int offset = 0;
  for (std::size_t i = 0; left > 0; ++i) {
    const view& v = m_views[i];
    const int piece = std::min(v.length, left);
    if (const void* hit =
            std::memchr(v.data(), static_cast<unsigned char>(c), static_cast<std::size_t>(piece)))
      return offset + static_cast<int>(static_cast<const char*>(hit) - v.data());
    offset += piece;
    left -= piece;
  }
  return -1;
}

// Length decides only when the shared bytes are equal: "abc" against the 4 bytes "abcd" gives -1.
// A negative n counts as 0, so a buffer with bytes in it is then greater.
int object::compare(const char* data, int n) const {
  n = std::max(n, 0);
  int left = std::min(n, m_total);
  for (std::size_t i = 0; left > 0; ++i) {
    const view& v = m_views[i];
    const int piece = std::min(v.length, left);
    if (const int d = std::memcmp(v.data(), data, static_cast<std::size_t>(piece))) return sign(d);
    data += piece;
    left -= piece;
  }
  return m_total > n ? 1 : m_total < n ? -1 : 0;
}

}  // namespace vopa::netbuf_imp
