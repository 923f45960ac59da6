/*
 * Checks that read_own_memory copies readable bytes and reports unreadable ones through its result
 * and errno instead of crashing. Each test gets two fresh adjacent pages, and the second is closed
 * off to place a boundary at a known address.
 */
#include "platform/crash/memory_reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

using platform::read_own_memory;

// Two pages: the first readable, the second as the test makes it.
class MemoryReader : public testing::Test {
 protected:
  void SetUp() override {
    m_page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* base = mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(base, MAP_FAILED);
    m_base = static_cast<unsigned char*>(base);
    std::memset(m_base, 'a', 2 * m_page);
  }
  // The second page may already be unmapped by a test; munmap accepts a range with such a gap.
  void TearDown() override { munmap(m_base, 2 * m_page); }
  std::uintptr_t address(std::size_t offset) const { return reinterpret_cast<std::uintptr_t>(m_base) + offset; }

  std::size_t m_page = 0;
  unsigned char* m_base = nullptr;
};

TEST_F(MemoryReader, CopiesReadableMemory) {
  std::memcpy(m_base + 10, "hello", 5);
  char out[5];
  EXPECT_EQ(read_own_memory(address(10), out, sizeof(out)), 5);
  EXPECT_EQ(std::memcmp(out, "hello", 5), 0);
}

TEST_F(MemoryReader, FailsSafelyOnMemoryThatCannotBeRead) {
  // The -1 is no protection value but selects unmapping. PROT_NONE has to come first, since
  // mprotect fails on a page that is gone.
  for (const int protection : {PROT_NONE, -1}) {
    SCOPED_TRACE(protection);
    if (protection == PROT_NONE)
      ASSERT_EQ(mprotect(m_base + m_page, m_page, PROT_NONE), 0);
    else
      ASSERT_EQ(munmap(m_base + m_page, m_page), 0);
    char out[16];
    errno = 0;
    EXPECT_EQ(read_own_memory(address(m_page), out, sizeof(out)), -1);
    EXPECT_EQ(errno, EFAULT);
    // A range that runs into the bad page gives the readable part.
    EXPECT_EQ(read_own_memory(address(m_page - 4), out, sizeof(out)), 4);
  }
  // Address 0 is the source here; m_base is only the destination.
  EXPECT_EQ(read_own_memory(0, m_base, 8), -1);
}

}  // namespace
