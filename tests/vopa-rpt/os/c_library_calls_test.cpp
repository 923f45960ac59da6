/*
 * Checks the wrappers for breaking down local time and copying memory, including the inputs at
 * their limits. The time zone is process-wide state, so a scoped object sets it for one case.
 */
#include "os/c_library_calls.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <cstring>
#include <string>

#include "base/exception.h"

namespace {

// Sets TZ for the case and puts the old value back.
class time_zone {
 public:
  explicit time_zone(const char* zone) {
    if (const char* old = ::getenv("TZ")) m_old = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~time_zone() {
    if (m_old.empty())
      ::unsetenv("TZ");
    else
      ::setenv("TZ", m_old.c_str(), 1);
    ::tzset();
  }

 private:
  // Stays empty when TZ was not set, which tells the destructor to unset it.
  std::string m_old;
};

TEST(Localtime, BreaksDownLocalTime) {
  time_zone zone("UTC-2");  // two hours east of UTC
  std::tm out{};
  // 86399 + 7200 seconds is 01:59:59 on the second day; tm_year counts from 1900 and tm_mon from
  // 0.
  vopa::localtime(out, 86399);  // 1970-01-01 23:59:59 UTC
  EXPECT_EQ(out.tm_year, 70);
  EXPECT_EQ(out.tm_mon, 0);
  EXPECT_EQ(out.tm_mday, 2);
  EXPECT_EQ(out.tm_hour, 1);
  EXPECT_EQ(out.tm_min, 59);
}

TEST(Localtime, ATimeBeyondTheYearRangeThrows) {
  std::tm out{};
  try {
    // This many seconds is billions of years, more than the int tm_year can hold.
    vopa::localtime(out, LLONG_MAX);
    FAIL() << "broke down a time beyond any year";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'localtime'");
  }
}

TEST(CopyMemory, CopiesTheBytesAndAcceptsNothing) {
  char to[4] = {};
  // Four bytes, so the terminator is copied too.
  vopa::copy_memory(to, "abc", 4);
  EXPECT_STREQ(to, "abc");
  vopa::copy_memory(nullptr, nullptr, 0);
}

}  // namespace
