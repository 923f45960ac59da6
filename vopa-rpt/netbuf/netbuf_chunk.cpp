#include "netbuf/netbuf_chunk.h"

#include <iterator>
#include <mutex>
#include <new>

namespace vopa::netbuf_imp {
namespace {

static_assert(sizeof(nchunk) <= nchunk::header_size);
static_assert(nchunk::header_size % alignof(std::max_align_t) == 0);

constexpr int class_count = static_cast<int>(std::size(size_classes));
constexpr int largest_class = size_classes[class_count - 1].size;

#ifdef VOPA_NETBUF_NO_CACHE
constexpr bool caches_allowed = false;
#else
constexpr bool caches_allowed = true;
#endif

// One cache per size class, or all null while the caches are off. Set once
// at start-up; the caches live until the process ends, because chunks may be
// released by static destructors of any module.
std::atomic<block_cache**> caches{nullptr};
std::once_flag caches_decided;

void* heap_block(std::size_t payload) { return ::operator new(nchunk::header_size + payload); }

}  // namespace

void start_caches(bool enable) {
  std::call_once(caches_decided, [enable] {
    if (!enable || !caches_allowed) return;
    auto** made = new block_cache*[class_count];
    for (int i = 0; i < class_count; ++i) {
      const size_class& c = size_classes[i];
      made[i] = new block_cache(nchunk::header_size + static_cast<std::size_t>(c.size),
                                c.blocks_per_batch, c.max_batches);
    }
    caches.store(made);
  });
}

bool caches_enabled() { return caches.load(std::memory_order_acquire) != nullptr; }

nchunk* nchunk::make(int size, int limit) {
  int capacity = size;
  block_cache* cache = nullptr;
  void* block = nullptr;
  block_cache** const all = caches.load(std::memory_order_acquire);
  if (all && size <= largest_class) {
    int i = 0;
    while (size_classes[i].size < size) ++i;
    if (limit <= 0 || size_classes[i].size < limit) {
      capacity = size_classes[i].size;
      cache = all[i];
      block = cache->take();
      if (!block) cache = nullptr;  // budget used up: same size from the heap
    }
  }
  if (!block) block = heap_block(static_cast<std::size_t>(capacity));
  char* data = static_cast<char*>(block) + header_size;
  return new (block) nchunk(data, capacity, cache);
}

void nchunk::destroy() noexcept {
  block_cache* cache = m_cache;
  void* block = this;
  this->~nchunk();
  if (cache)
    cache->give(block);
  else
    ::operator delete(block);
}

cchunk* cchunk::make(char* data, int length, bool writable, release_fn release, void* user) {
  return new cchunk(data, length, writable, release, user);
}

void cchunk::destroy() noexcept {
  if (m_release) m_release(m_user);
  delete this;
}

}  // namespace vopa::netbuf_imp
