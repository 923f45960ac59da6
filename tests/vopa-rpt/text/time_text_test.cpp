/*
 * Checks how a Unix time is written as text, and the millisecond clock. Zone 0 shows UTC marked as
 * such, 1 the local zone, 2 UTC without a mark in the cases here, and 3 an offset in minutes that
 * the caller passes by pointer; the format picks one of three layouts. The LocalZone fixture
 * changes TZ for the whole process and puts it back, and the clock hook likewise has to be reset.
 */
#include "text/time_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "base/exception.h"

namespace {

TEST(TimeText, ZonesAndFormats) {
  struct time_case {
    riro::unix_time time;
    int zone;
    int format;
    int offset;
    const char* text;
  };
  // The offset moves the date too: -90 minutes takes time 0 back to 22:30 on 31 December 1969 and
  // is written as -0130.
  const time_case cases[] = {
      {0, 0, 0, 0, "1970-01-01 00:00:00 +00:00"},
      {0, 0, 1, 0, "Thu, 01 Jan 1970 00:00:00 +0000"},
      {0, 0, 2, 0, "19700101T000000Z"},
      {0, 2, 0, 0, "1970-01-01 00:00:00"},
      {784111777, 2, 1, 0, "Sun, 06 Nov 1994 08:49:37"},
      {0, 3, 1, -90, "Wed, 31 Dec 1969 22:30:00 -0130"},
      {0, 3, 0, 330, "1970-01-01 05:30:00 +05:30"},
      {0, 3, 2, 60, "19700101T010000Z"},
      {951782400, 2, 0, 0, "2000-02-29 00:00:00"},
  };
  for (const time_case& c : cases)
    EXPECT_EQ(riro::as_string(c.time, c.zone, c.format, &c.offset), c.text);
}

// Runs with the local zone five hours west of UTC.
class LocalZone : public testing::Test {
 protected:
  void SetUp() override {
    // m_had tells an unset TZ from an empty one, so that TearDown removes the variable instead of
    // setting it to nothing. tzset makes the C library take up the new value.
    if (const char* tz = std::getenv("TZ")) m_saved = tz;
    m_had = std::getenv("TZ") != nullptr;
    // POSIX counts the number in TZ westward, so EST5 means -05:00.
    setenv("TZ", "EST5", 1);
    tzset();
  }
  void TearDown() override {
    if (m_had)
      setenv("TZ", m_saved.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string m_saved;
  bool m_had = false;
};

TEST_F(LocalZone, ZoneOneShowsLocalTimeAndOffset) {
  EXPECT_EQ(riro::as_string(0, 1, 0, nullptr), "1969-12-31 19:00:00 -05:00");
  EXPECT_EQ(riro::as_string(0, 1, 1, nullptr), "Wed, 31 Dec 1969 19:00:00 -0500");
  EXPECT_EQ(riro::as_string(0, 1, 2, nullptr), "19691231T190000");
}

TEST(TimeText, RefusesWhatItCannotShow) {
  const int offset = 0;
  for (const auto& [zone, format, offset_pointer] :
       {std::tuple{4, 0, &offset}, std::tuple{0, 3, &offset}, std::tuple{-1, 0, &offset},
        std::tuple{3, 0, static_cast<const int*>(nullptr)}}) {
    try {
      riro::as_string(0, zone, format, offset_pointer);
      ADD_FAILURE() << "zone " << zone << " format " << format;
    } catch (const vopa::exception& e) {
      EXPECT_STREQ(e.what(), ":Error in 'as_string'");
    }
  }
  // The offset pointer is valid here, so the refusal comes from the time alone, some 292 billion
  // years ahead.
  EXPECT_THROW(riro::as_string(0x7FFFFFFFFFFFFFFFLL, 0, 0, &offset), vopa::exception);
}

TEST(TimeText, MsTimeIsWallClockMilliseconds) {
  using namespace std::chrono;
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const long long now = riro::get_ms_time();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

TEST(TimeText, MsTimeHookSetsTheWallClockUntilReset) {
  riro::x_get_ms_time = [] { return 1700000000123LL; };
  EXPECT_EQ(riro::get_ms_time(), 1700000000123LL);
  // The hook is global and would freeze the clock for later tests; EXPECT_EQ does not return on
  // failure, so this line is reached either way.
  riro::x_get_ms_time = nullptr;
  using namespace std::chrono;
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(riro::get_ms_time(), before);
}

TEST(TimeText, DayAndMonthNames) {
  EXPECT_STREQ(riro::g_std_days[0], "Sun");
  EXPECT_STREQ(riro::g_std_days[6], "Sat");
  EXPECT_STREQ(riro::g_std_months[0], "Jan");
  EXPECT_STREQ(riro::g_std_months[11], "Dec");
}

}  // namespace
