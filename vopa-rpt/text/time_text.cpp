/*
 * Turns a count of seconds into a time stamp and reads the wall clock in milliseconds. as_string
 * first gets the calendar fields and the zone's offset, then formats the fields, and adds the
 * offset last where format and zone call for it. The clock reading shares no state with the
 * formatting.
 */
#include "text/time_text.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/exception.h"

namespace riro {

const char* const g_std_days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const g_std_months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

[[noreturn]] void fail() { throw vopa::exception::function("as_string"); }

// The calendar fields of `time` in the zone, and the zone's offset from UTC
// in minutes.
std::tm calendar(unix_time time, int zone, const int* offset_minutes, long long* offset) {
  std::tm fields{};
  *offset = 0;
  if (zone == 3) {
    if (!offset_minutes) fail();
    *offset = *offset_minutes;
    // Shifting the time itself lets gmtime_r produce the zone's own fields; an offset of 90 adds
    // 5400 seconds.
    time += *offset * 60;
  }
  const auto t = static_cast<std::time_t>(time);
  // Catches a value that a time_t narrower than long long would cut off.
  if (t != time) fail();
  if (zone == 1) {
    if (!localtime_r(&t, &fields)) fail();
    *offset = fields.tm_gmtoff / 60;
  } else if (zone == 0 || zone == 2 || zone == 3) {
    if (!gmtime_r(&t, &fields)) fail();
  } else {
    fail();
  }
  return fields;
}

std::string strftime_text(const char* pattern, const std::tm& fields) {
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &fields);
  // strftime returns 0 when the text does not fit, and also for an empty result, so a pattern must
  // produce at least one character.
  if (n == 0) fail();
  return std::string(buffer, n);
}

}  // namespace

std::string as_string(unix_time time, int zone, int format, const int* offset_minutes) {
  if (format < 0 || format > 2) fail();
  long long offset = 0;
  const std::tm fields = calendar(time, zone, offset_minutes, &offset);

  std::string text;
  if (format == 0) {
    text = strftime_text("%Y-%m-%d %H:%M:%S", fields);
  } else if (format == 1) {
    // The names come from the fixed tables because %a and %b would follow the current locale.
    text = g_std_days[fields.tm_wday];
    text += strftime_text(", %d ", fields);
    text += g_std_months[fields.tm_mon];
    text += strftime_text(" %Y %H:%M:%S", fields);
  } else {
    text = strftime_text("%Y%m%dT%H%M%S", fields);
    if (zone != 1) text += 'Z';
    return text;
  }
  if (zone == 2) return text;

  // The sign is printed separately, so hours and minutes are split from the absolute value: -90
  // gives 90 and then "-01:30" in format 0.
  const unsigned long long minutes = static_cast<unsigned long long>(std::llabs(offset));
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, format == 0 ? " %c%02llu:%02llu" : " %c%02llu%02llu",
                offset < 0 ? '-' : '+', (minutes / 60) % 100, minutes % 60);
  return text + suffix;
}

long long (*x_get_ms_time)() = nullptr;

long long get_ms_time() {
  if (x_get_ms_time) return x_get_ms_time();
  timeval now{};
  if (gettimeofday(&now, nullptr) != 0) throw vopa::exception::function("get_ms_time");
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

}  // namespace riro
