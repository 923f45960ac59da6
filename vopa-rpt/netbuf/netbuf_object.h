#pragma once

#include <climits>
#include <cstddef>

#include "netbuf/netbuf_chunk.h"
#include "netbuf/netbuf_view_queue.h"

namespace vopa::netbuf_imp {

enum class side { back, front };

// The implementation object behind a netbuf handle: an ordered sequence of
// views and the total of their lengths. Copies, slices and appends of other
// buffers share chunks; only the operations that must make bytes contiguous
// or hand them out copy payload.
//
// Erasing keeps the two largest owned chunks that it frees (see
// chunk::reusable) for the next chunks that allocate needs, so a buffer used
// as a queue writes into memory it has just used, as a string would, instead
// of taking cold memory from the caches each time. Destruction gives them
// back.
//
// Sizes are signed 32-bit. An operation that would take the total past
// 2147483647 bytes throws the function exception of its name and leaves the
// buffer unchanged. Out-of-range requests are clamped to what is there; a
// length of zero or less does nothing.
//
// Not synchronised: one thread uses an object at a time.
class object {
 public:
  // More views than this are flattened into one chunk.
  static constexpr std::size_t max_views = 128;

  object() = default;
  ~object();
  object(const object&) = delete;
  object& operator=(const object&) = delete;

  // A new object sharing `length` bytes of `source` from `offset` (a negative
  // offset counts as 0); null source gives an empty object.
  static object* clone_range(const object* source, int offset, int length);

  int size() const { return m_total; }
  std::size_t view_count() const { return m_views.size(); }
  const view& view_at(std::size_t i) const { return m_views[i]; }

  // Adds the views of `source` (which may be this object) at one end.
  void append_shared(const object& source, side end);
  // Moves every view of `source` to one end, leaving it empty.
  void append_move(object& source, side end);
  // Takes ownership of a malloc'd array of n bytes as a writable chunk.
  void adopt_array(char* array, int n, side end);
  // Adds caller memory as a chunk without copying. For n <= 0, and when the
  // call throws, the release function runs at once.
  void append_raw(char* data, int n, side end, bool writable, cchunk::release_fn release,
                  void* user, bool linearise);

  // n writable bytes at one end, grown in place when the edge chunk has
  // room; null for n < 1. Defined here, as copy_out is, so that the
  // table's adapter runs the common case without a further call.
  char* allocate(int n, side end) {
    if (n < 1) return nullptr;
    check_growth(n, "netbuf_imp::allocate");
    // Before adding: flattening afterwards would move the bytes handed out.
    linearise_if_needed();
    if (char* p = grow_edge(n, end)) return p;
    return allocate_chunk(n, end);
  }
  // As much room as is cheaply available at one end: the free room of the
  // edge chunk, or a new chunk of n bytes. The caller erases what it does
  // not use.
  void wish_allocate(int n, side end, char*& p, int& len);

  // Makes the leading bytes contiguous (up to about `max`) and returns the
  // first view.
  void front(int max, const char*& p, int& len);

  void erase(int n, side end);
  // Copies min(n, size) bytes from one end, in order, optionally removing
  // them; returns how many.
  int copy_out(char* dst, int n, bool remove, side end) {
    if (n <= 0 || m_total == 0) return 0;
    const int count = n < m_total ? n : m_total;
    if (remove && end == side::front && count < m_total)
      take_leading(dst, count);
    else
      copy_edge(dst, count, remove, end);
    return count;
  }

  // Offset of the first `c` within the first n bytes, or -1.
  int find(char c, int n) const;
  // memcmp-style comparison with n bytes; the longer is greater when one is
  // the start of the other.
  int compare(const char* data, int n) const;

 private:
  view& edge(side end) { return end == side::back ? m_views.back() : m_views.front(); }
  // Releases every view and empties the sequence.
  void release_all();
  // Gives up a view's reference, keeping its chunk as a spare when it is
  // reusable and a place is free or holds a smaller spare.
  void drop(const view& v) noexcept;
  // A new chunk of at least `size` bytes: the smallest spare that is large
  // enough, else one from nchunk::make.
  nchunk* new_chunk(int size);
  // n bytes in the room of the edge chunk when it is writable and has
  // room, else null.
  char* grow_edge(int n, side end) {
    if (m_views.empty()) return nullptr;
    view& v = edge(end);
    if (!v.c->writable()) return nullptr;
    if (end == side::back && v.c->capacity() - v.offset - v.length >= n) {
      char* p = v.data() + v.length;
      v.length += n;
      m_total += n;
      return p;
    }
    if (end == side::front && v.offset >= n) {
      v.offset -= n;
      v.length += n;
      m_total += n;
      return v.data();
    }
    return nullptr;
  }
  // allocate's n bytes in a new chunk at one end.
  char* allocate_chunk(int n, side end);
  // Copies the first n bytes (fewer than the total) and removes them in the
  // same pass: the take of a queue.
  void take_leading(char* dst, int n);
  // copy_out of count bytes (1 to the total) in two passes: copy, then
  // erase when removing.
  void copy_edge(char* dst, int count, bool remove, side end);
  void pop(side end);
  // Adds a view that already carries its reference; on failure the
  // reference is released.
  void push_owned(side end, const view& v);
  // Adds a view of a chunk that another view refers to.
  void push_shared(side end, const view& v);
  // Adds a view of caller memory (n > 0, growth checked); releases the
  // memory when that fails.
  void add_caller_chunk(char* data, int n, side end, bool writable, cchunk::release_fn release,
                        void* user);
  // Throws the function exception of `operation` when n more bytes would
  // take the total past INT_MAX.
  void check_growth(int n, const char* operation) const {
    if (n > INT_MAX - m_total) refuse(operation);
  }
  [[noreturn]] static void refuse(const char* operation);
  void linearise_if_needed() {
    if (m_views.size() > max_views) linearise();
  }
  void linearise();
  // Replaces the first `count` views, holding `bytes` bytes, with one chunk.
  void merge_first(std::size_t count, int bytes);

  view_queue m_views;
  int m_total = 0;
  // Each holds its chunk's one reference. Two, so a queue whose bytes span
  // two chunks at their most keeps both.
  nchunk* m_spares[2] = {};
};

}  // namespace vopa::netbuf_imp
