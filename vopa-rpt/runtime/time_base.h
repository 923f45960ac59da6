#pragma once

#include <time.h>

// The two clocks of a module, in milliseconds.
//
// The relative clock counts from start-up on the system's monotonic clock: it
// never decreases, also not when the wall clock is set, and it keeps counting
// while the process sleeps. Every time-out and schedule is measured on it.
// The absolute clock is the wall clock since the epoch.
//
// A plug-in's copy bound to a host returns the host's clocks (the hooks in
// base/runtime_hooks.h); tests drive the relative clock the same way, through
// x_relative_time.
namespace vopa {

long long relative_time();
// Waits ms on the relative clock on the calling thread: a sleep of ms, or,
// while a test holds the clock, what its x_relative_pause makes of it.
void relative_pause(long long ms);
// Wall-clock milliseconds since the epoch.
long long absolute_system_time();
// The same value as absolute_system_time, through its own hook.
long long absolute_time();

// The clocks in seconds, and seconds back to milliseconds. Seconds come from
// options and callers, so to_timer_t saturates at +-max_timer_ms, far beyond
// any real time-out, and a clock reading plus the result cannot overflow.
long absolute_time_t();
long relative_time_t();
constexpr long long max_timer_ms = 1LL << 60;
long long to_timer_t(long seconds);

// Fill ts from the wall clock / the monotonic clock; a failure throws the
// function exception "clock_realtime" / "clock_monotonic".
void clock_realtime(timespec& ts);
void clock_monotonic(timespec& ts);

// Adds ms (which may be negative) to ts and keeps its nanoseconds in
// [0, 1000000000); a sum beyond the range of time_t stays at the largest time.
void add_ms(timespec& ts, long long ms);
long long get_ns(const timespec& ts);
long long get_ms_from_ns(long long ns);

// Module initialisers: init_unixtime sets up the time zone and probes the
// monotonic clock; init_timer fixes the start of the relative clock.
void init_unixtime();
void init_timer();

}  // namespace vopa
