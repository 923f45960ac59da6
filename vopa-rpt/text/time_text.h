#pragma once

#include <string>

namespace riro {

// Seconds since 1970-01-01 UTC.
using unix_time = long long;

// English three-letter day names from Sunday, and month names from January.
extern const char* const g_std_days[7];
extern const char* const g_std_months[12];

// A time stamp of `time`.
//
// zone: 0 UTC with the suffix +00:00 / +0000; 1 local time with the local
// offset; 2 UTC without suffix; 3 UTC shifted by *offset_minutes with that
// offset as suffix.
// format: 0 "%Y-%m-%d %H:%M:%S"; 1 "Sun, 06 Nov 1994 08:49:37"; 2
// "%Y%m%dT%H%M%S" followed by 'Z' unless the zone is 1, never a suffix.
// The suffix is " +" or " -" and the absolute offset as hours and minutes,
// "hh:mm" with format 0 and "hhmm" with format 1.
//
// Throws the function exception "as_string" for an unknown zone or format,
// a missing offset with zone 3, or a time the calendar cannot show.
std::string as_string(unix_time time, int zone, int format, const int* offset_minutes);

// Wall-clock milliseconds since 1970-01-01 UTC; throws the function
// exception "get_ms_time" when the clock cannot be read. When x_get_ms_time
// is set, its answer instead: tests set the wall clock through it, as they
// drive the relative clock through vopa::x_relative_time.
long long get_ms_time();
extern long long (*x_get_ms_time)();

}  // namespace riro
