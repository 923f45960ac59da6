/*
 * Tests the module's table of entry points, both as an installed implementation and by calling
 * entries straight through it. The first table installed stays in force, every slot must be
 * filled, and memory from the table's allocator can be handed over to a buffer. Entries work on
 * the raw pointer from get_ptr, so the effects are read back through an ordinary netbuf.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "netbuf/netbuf.h"
#include "netbuf/netbuf_impl.h"
#include "netbuf_test_helpers.h"

namespace {

namespace impl = vopa::netbuf_impl;
using vopa::netbuf;

// Table slots are plain void pointers; the signature template supplies the function type for entry
// E, so a wrong pairing there would make the call undefined.
template <impl::entry E>
typename impl::signature<E>::type own() {
  return reinterpret_cast<typename impl::signature<E>::type>(impl::module_table()[E]);
}

TEST(NetbufTable, TheHostRunsOnItsOwnTableAndKeepsIt) {
  void** own_table = impl::module_table();
  EXPECT_EQ(netbuf::installed_impl(), own_table);
  EXPECT_FALSE(netbuf::install(own_table));

  // Another module's table arriving later changes nothing.
  void* other[impl::entry_count];
  std::memcpy(other, own_table, sizeof other);
  EXPECT_FALSE(netbuf::install(other));
  EXPECT_FALSE(netbuf::install(nullptr));
  EXPECT_EQ(netbuf::installed_impl(), own_table);
}

TEST(NetbufTable, EveryEntryIsSet) {
  for (int e = 0; e < impl::entry_count; ++e) EXPECT_NE(impl::module_table()[e], nullptr) << e;
  EXPECT_EQ(own<impl::reserved_12>()(), 0);
  EXPECT_EQ(own<impl::reserved_21>()(), 0);
}

TEST(NetbufTable, AdoptsArraysFromItsOwnAllocator) {
  EXPECT_EQ(own<impl::alloc_memory>()(0), nullptr);
  EXPECT_EQ(own<impl::alloc_memory>()(-5), nullptr);
  netbuf b = netbuf::from_string("<");
  // adopt_array takes ownership, so the test does not free the array; the last argument chooses
  // the front.
  char* array = own<impl::alloc_memory>()(5);
  std::memcpy(array, "array", 5);
  own<impl::adopt_array>()(b.get_ptr(), array, 5, false);
  char* front = own<impl::alloc_memory>()(2);
  std::memcpy(front, ">>", 2);
  own<impl::adopt_array>()(b.get_ptr(), front, 2, true);
  EXPECT_EQ(b.to_string(), ">><array");
  own<impl::adopt_array>()(b.get_ptr(), own<impl::alloc_memory>()(1), 0, false);  // freed
  own<impl::free_memory>()(own<impl::alloc_memory>()(3));
}

TEST(NetbufTable, OlderRawAppendAlwaysLinearises) {
  static const char byte = 'v';
  netbuf b;
  for (int i = 0; i < 129; ++i)
    own<impl::append_raw_v1>()(b.get_ptr(), const_cast<char*>(&byte), 1, false, false, nullptr,
                               nullptr);
  EXPECT_EQ(netbuf_test::pieces(b).size(), 1u);
  EXPECT_EQ(b.to_string(), std::string(129, 'v'));
}

}  // namespace
