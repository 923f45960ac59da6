#pragma once

#include <atomic>
#include <cstddef>

#include "netbuf/netbuf_cache.h"

// The reference-counted chunks that hold a byte buffer's bytes, and the
// size-class caches that owned chunk memory comes from.
namespace vopa::netbuf_imp {

class nchunk;

// A run of bytes that views of one or more buffers point into. It starts
// with one reference and destroys itself when the last one is released. The
// count is atomic because buffers on different threads may share a chunk.
class chunk {
 public:
  chunk(const chunk&) = delete;
  chunk& operator=(const chunk&) = delete;

  char* data() const { return m_data; }
  int capacity() const { return m_capacity; }

  void add_ref() noexcept { m_refs.fetch_add(1); }
  void release() noexcept {
    if (m_refs.fetch_sub(1) == 1) destroy();
  }

  // Whether the bytes may be written in place: only for memory that allows
  // it, and only while a single view refers to the chunk, so shared bytes
  // never change under another buffer.
  bool writable() const noexcept { return m_writable && m_refs.load() < 2; }

  // The chunk when a buffer may keep it for its next bytes instead of
  // releasing the caller's reference: owned memory from a cache that no one
  // else refers to. Null otherwise.
  virtual nchunk* reusable() noexcept { return nullptr; }

 protected:
  chunk(char* data, int capacity, bool writable)
      : m_data(data), m_capacity(capacity), m_writable(writable) {}
  virtual ~chunk() = default;

  bool shared() const noexcept { return m_refs.load() > 1; }

 private:
  // Gives the chunk and its memory back; runs when the count reaches zero.
  virtual void destroy() noexcept = 0;

  char* m_data;
  std::atomic<int> m_refs{1};
  int m_capacity;
  bool m_writable;
};

struct cache_mem {
  cache_mem* next = nullptr;
};
using block_cache = simple_item_cache<cache_mem>;

// Memory owned by the buffer implementation. The chunk sits at the start of
// its own memory block, the bytes follow it.
class nchunk final : public chunk {
 public:
  // At least `size` bytes (size > 0). With the caches on, sizes up to the
  // largest class are rounded up to their class and taken from its cache
  // (from the heap once that cache is used up); with a limit > 0 only when
  // the class is below the limit. Everything else is exactly `size` bytes
  // from the heap. Throws std::bad_alloc.
  static nchunk* make(int size, int limit = 0);

  // The bytes in a block before the payload.
  static constexpr std::size_t header_size = 48;

  // Only a cached block is kept: heap blocks may be of any size, and with
  // the caches off every freed chunk goes back to the allocator.
  nchunk* reusable() noexcept override { return m_cache && !shared() ? this : nullptr; }

 private:
  nchunk(char* data, int capacity, block_cache* cache)
      : chunk(data, capacity, true), m_cache(cache) {}
  void destroy() noexcept override;

  block_cache* m_cache;  // where the block goes back to; null for the heap
};

// Caller memory. Destroying the chunk calls the release function (when one
// is given) with the user pointer.
class cchunk final : public chunk {
 public:
  using release_fn = void (*)(void* user);

  static cchunk* make(char* data, int length, bool writable, release_fn release, void* user);

 private:
  cchunk(char* data, int length, bool writable, release_fn release, void* user)
      : chunk(data, length, writable), m_release(release), m_user(user) {}
  void destroy() noexcept override;

  release_fn m_release;
  void* m_user;
};

// The size classes of owned memory: payload bytes, blocks per batch and the
// batch budget of each class's cache.
struct size_class {
  int size;
  int blocks_per_batch;
  int max_batches;
};
inline constexpr size_class size_classes[] = {
    {128, 1000, 256}, {512, 500, 256}, {2048, 500, 64}, {8192, 150, 64}, {65536, 50, 32},
};

// Only the first call in a process counts: it records whether the caches are
// on and, when they are, creates them. Builds with VOPA_NETBUF_NO_CACHE keep
// them off, so every freed chunk goes straight back to the allocator.
void start_caches(bool enable);
bool caches_enabled();

}  // namespace vopa::netbuf_imp
