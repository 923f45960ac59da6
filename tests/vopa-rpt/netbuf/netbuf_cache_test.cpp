#include "netbuf/netbuf_cache.h"

#include <gtest/gtest.h>

#include <set>

#include "netbuf/netbuf.h"
#include "netbuf/netbuf_chunk.h"

namespace {

using vopa::netbuf_imp::block_cache;
using vopa::netbuf_imp::nchunk;

TEST(NetbufCache, HandsBlocksOutFirstInFirstOut) {
  block_cache cache(64, 4, 2);
  void* a = cache.take();
  void* b = cache.take();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  cache.give(b);
  cache.give(a);
  // The two left of the first batch come before the ones given back.
  void* c = cache.take();
  void* d = cache.take();
  EXPECT_EQ(std::set<void*>({a, b, c, d}).size(), 4u);
  EXPECT_EQ(cache.take(), b);
  EXPECT_EQ(cache.take(), a);
}

TEST(NetbufCache, RunsOutOnceItsBatchBudgetIsUsed) {
  block_cache cache(32, 3, 2);
  std::set<void*> blocks;
  for (int i = 0; i < 6; ++i) blocks.insert(cache.take());
  EXPECT_EQ(blocks.size(), 6u);
  EXPECT_EQ(blocks.count(nullptr), 0u);
  EXPECT_EQ(cache.take(), nullptr);
  void* back = *blocks.begin();
  cache.give(back);
  EXPECT_EQ(cache.take(), back);
  EXPECT_EQ(cache.take(), nullptr);
}

// The host start-up switched the caches on, unless the build keeps them off
// so that the sanitizer sees every freed chunk.
TEST(NetbufCache, StartUpDecidedOnceWhetherCachesAreOn) {
#ifdef VOPA_NETBUF_NO_CACHE
  const bool expected = false;
#else
  const bool expected = true;
#endif
  EXPECT_EQ(vopa::netbuf_imp::caches_enabled(), expected);
  vopa::netbuf::init({false, !expected});  // only the first call counts
  EXPECT_EQ(vopa::netbuf_imp::caches_enabled(), expected);
}

TEST(NetbufCache, OwnedChunksRoundUpToTheirSizeClass) {
  struct size_case {
    int size, limit;
    int cached;  // the capacity with the caches on; without them it is the size
  };
  const size_case cases[] = {
      {1, 0, 128},     {128, 0, 128},     {129, 0, 512},     {2000, 0, 2048},
      {8192, 0, 8192}, {65536, 0, 65536}, {65537, 0, 65537}, {1 << 20, 0, 1 << 20},
      {100, 200, 128}, {100, 128, 100},   {600, 4096, 2048}, {600, 2048, 600},
  };
  for (const size_case& c : cases) {
    nchunk* chunk = nchunk::make(c.size, c.limit);
    EXPECT_EQ(chunk->capacity(), vopa::netbuf_imp::caches_enabled() ? c.cached : c.size)
        << c.size << " below " << c.limit;
    EXPECT_TRUE(chunk->writable());
    chunk->data()[chunk->capacity() - 1] = 'x';  // all of it is usable
    chunk->add_ref();
    EXPECT_FALSE(chunk->writable());
    chunk->release();
    chunk->release();
  }
}

}  // namespace
