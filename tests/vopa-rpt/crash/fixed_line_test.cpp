/*
 * Checks fixed_line, a text buffer of fixed capacity whose calls chain and whose content goes out
 * through write_to(). Numbers are compared with what snprintf gives for the same value and format.
 */
#include "crash/fixed_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using vopa::fixed_line;

// Uses the size, so the result does not depend on a terminating null.
std::string text_of(const fixed_line& line) { return std::string(line.data(), line.size()); }

template <class... Args>
std::string printf_of(const char* format, Args... args) {
  char out[256];
  std::snprintf(out, sizeof(out), format, args...);
  return out;
}

// The crash files' formats, "%3d", "%#18llx", "%llu" and "%x", as printf
// writes them.
TEST(FixedLine, FormatsNumbersAsPrintfDoes) {
  // A width pads but never cuts: 7 becomes "  7", while 12345 keeps its five digits. LLONG_MIN is
  // the edge case, as its magnitude does not fit a long long.
  for (const long long value : {0LL, 7LL, 99LL, 100LL, 12345LL, -5LL, LLONG_MIN, LLONG_MAX}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(text_of(fixed_line().decimal(value, 3)), printf_of("%3lld", value));
    EXPECT_EQ(text_of(fixed_line().decimal(value)), printf_of("%lld", value));
  }
  for (const unsigned long long value : {0ULL, 1ULL, 0x7f1e2c021000ULL, 0xffffffffffffffffULL}) {
    SCOPED_TRACE(value);
    // printf's # flag adds no 0x to zero, so 0 is seventeen spaces and a "0". The largest value
    // fills the 18 columns exactly.
    EXPECT_EQ(text_of(fixed_line().hex(value, 18, true)), printf_of("%#18llx", value));
    EXPECT_EQ(text_of(fixed_line().hex(value)), printf_of("%llx", value));
    EXPECT_EQ(text_of(fixed_line().unsigned_decimal(value)), printf_of("%llu", value));
  }
}

TEST(FixedLine, CutsTextAtItsCapacity) {
  const std::string long_text(fixed_line::capacity + 100, 'x');
  fixed_line line;
  // The long text fills the line, so the number and the newline after it are dropped.
  line.text("Thread ").text(long_text.c_str()).decimal(5).text("\n");
  EXPECT_EQ(line.size(), fixed_line::capacity);
  EXPECT_EQ(text_of(line).substr(0, 8), "Thread x");
  EXPECT_EQ(line.data()[fixed_line::capacity - 1], 'x');
}

TEST(FixedLine, NamesErrorsWithoutTheLocale) {
  EXPECT_EQ(text_of(fixed_line().error_text(EEXIST)), "File exists");
  // A number without a known text is shown as the number itself.
  EXPECT_EQ(text_of(fixed_line().error_text(123456)), "error 123456");
}

TEST(FixedLine, WritesTheLineInOneWrite) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  EXPECT_EQ(fixed_line().text("Thread ").decimal(3).text(":\n").write_to(pipe_ends[1]), 0);
  char out[32] = {};
  // "Thread 3:\n" is 10 bytes, and one read returns them all.
  EXPECT_EQ(read(pipe_ends[0], out, sizeof(out)), 10);
  EXPECT_STREQ(out, "Thread 3:\n");
  close(pipe_ends[0]);
  // Nobody reads any more: the failure comes back as its errno.
  EXPECT_EQ(fixed_line().text("x").write_to(pipe_ends[1]), EPIPE);
  close(pipe_ends[1]);
  EXPECT_EQ(fixed_line().text("x").write_to(pipe_ends[1]), EBADF);
}

}  // namespace
