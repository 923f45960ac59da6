/*
 * Checks when the byte buffer keeps, frees or hands over its block: shrinking stays in place,
 * copies get storage of their own, and moves leave the source with size 0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/mem_buf.h"

namespace {

void fill(jorm::mem_buf& b, const std::string& text) {
  b.resize(text.size());
  std::memcpy(b.data(), text.data(), text.size());
}

std::string text_of(const jorm::mem_buf& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(MemBuf, ShrinkingKeepsTheBlockAndZeroFreesIt) {
  jorm::mem_buf b;
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.data(), nullptr);
  fill(b, "abcdefgh");
  const unsigned char* block = b.data();
  // Going from 8 to 3 bytes must not reallocate, so pointers into the block stay usable after a
  // shrink.
  b.resize(3);
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(text_of(b), "abc");
  b.resize(0);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.data(), nullptr);
}

TEST(MemBuf, AssignCopySwapAndMove) {
  jorm::mem_buf a;
  fill(a, "first");
  jorm::mem_buf b;
  fill(b, "the second one");

  jorm::mem_buf copy(a);
  EXPECT_EQ(text_of(copy), "first");
  EXPECT_NE(copy.data(), a.data());

  copy.assign(b);
  EXPECT_EQ(text_of(copy), "the second one");
  // Self-assignment must not release the bytes before they have been copied.
  copy.assign(copy);
  EXPECT_EQ(text_of(copy), "the second one");

  a.swap(b);
  EXPECT_EQ(text_of(a), "the second one");
  EXPECT_EQ(text_of(b), "first");

  jorm::mem_buf moved(std::move(a));
  EXPECT_EQ(text_of(moved), "the second one");
  EXPECT_EQ(a.size(), 0u);
  moved = std::move(b);
  EXPECT_EQ(text_of(moved), "first");
  EXPECT_EQ(b.size(), 0u);

  jorm::mem_buf empty;
  // Copying an empty buffer over "first" must also drop the old block, leaving a null data
  // pointer.
  moved = empty;
  EXPECT_EQ(moved.size(), 0u);
  EXPECT_EQ(moved.data(), nullptr);
}

}  // namespace
