/*
 * Checks the view that carries a string between modules as a context pointer and a table with two
 * functions, one for the start and one for the length. Since the length travels separately, zero
 * bytes survive and the text needs no terminator.
 */
#include "plugin_abi/xapi_in_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The table as another module reads it: raw bytes at fixed offsets.
template <class F>
F function_at(const void* table, std::size_t offset) {
  F f;
  // The entries sit at offsets such as 4 and 12, which are not aligned for an eight-byte pointer,
  // so the bytes are copied out instead of read through a cast pointer.
  std::memcpy(&f, static_cast<const char*>(table) + offset, sizeof f);
  return f;
}

TEST(XapiInString, TheTableHasTheFixedByteLayout) {
  const std::string text("a\0b", 3);
  xapi_in<std::string> view(&text);
  // Starting at 1 makes sure that the 0 was read from the table.
  std::uint32_t version = 1;
  std::memcpy(&version, view.descriptor, sizeof version);
  EXPECT_EQ(version, 0u);
  auto c_str = function_at<const char* (*)(const void*)>(view.descriptor, 4);
  auto size = function_at<std::size_t (*)(const void*)>(view.descriptor, 12);
  EXPECT_EQ(c_str(view.context), text.data());
  EXPECT_EQ(size(view.context), 3u);
}

TEST(XapiInString, AReceivedViewIsReadThroughItsOwnTable) {
  struct foreign {
    static const char* c_str(const void* ctx) { return static_cast<const char*>(ctx); }
    static std::size_t size(const void*) { return 4; }
  };
  const xapi_in_string_vt table = {0, &foreign::c_str, &foreign::size};
  // The foreign size() answers 4, so str() must take only "text" and ignore the rest of the array.
  const char bytes[] = "textual";
  xapi_in<std::string> view(&table, bytes);
  EXPECT_EQ(view.str(), "text");
}

TEST(XapiInString, KeepsEveryByte) {
  const std::string text("x\0y\xff", 4);
  EXPECT_EQ(xapi_in<std::string>(&text).str(), text);
}

TEST(XapiInString, CmpOrdersBytewiseThenByLength) {
  struct row {
    std::string viewed;
    std::string other;
    int expected;
  };
  const std::vector<row> rows = {
      {"abc", "abc", 0},
      {"", "", 0},
      {"ab", "abc", -1},
      {"abc", "ab", 1},
      {"abd", "abc", 1},
      {"abc", "abd", -1},
      {"", "a", -1},
      {std::string("a\0b", 3), std::string("a\0c", 3), -1},
      {"\xff", "a", 1},  // bytes compare unsigned
  };
  for (const row& r : rows) {
    int got = xapi_in<std::string>(&r.viewed).cmp(r.other.data(), r.other.size());
    // Only the sign of cmp counts: a result of 5 becomes 1 - 0 = 1, and -3 becomes 0 - 1 = -1.
    EXPECT_EQ((got > 0) - (got < 0), r.expected) << "'" << r.viewed << "' vs '" << r.other << "'";
  }
}

}  // namespace
